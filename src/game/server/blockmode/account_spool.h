// Saves a database did not take before the server stopped, kept in a file
// that the next start replays: "QVSPOOL1", then per save the 33-byte name,
// the 160-byte record and one byte that is 1 when the lease goes with it.
#ifndef GAME_SERVER_BLOCKMODE_ACCOUNT_SPOOL_H
#define GAME_SERVER_BLOCKMODE_ACCOUNT_SPOOL_H

#include "account_store.h"

#include <vector>

// Writes the saves (a temporary file renamed over the old one); an empty
// list removes the file. False when it could not be written.
bool WriteAccountSpool(const char *pPath, const std::vector<CAccountRequest> &vSaves);
// Appends the spool's saves to the list. False for a file that is not a
// spool or is cut inside a record (the whole records before that are kept);
// a missing file is an empty spool.
bool ReadAccountSpool(const char *pPath, std::vector<CAccountRequest> *pvSaves);

#endif
