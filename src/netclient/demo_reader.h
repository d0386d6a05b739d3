// Reads a recorded demo back the way a player would and refuses a damaged
// one: the header, the embedded map against the header's size and CRC, then
// every chunk (tick markers, full snapshots, deltas applied to the snapshot
// before, messages by name), and the snapshots the server sent to its
// clients rebuilt from their parts and deltas with every CRC checked.
#ifndef NETCLIENT_DEMO_READER_H
#define NETCLIENT_DEMO_READER_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

class CDemoReader
{
public:
	// The listing (and with Verbose every chunk) goes to pOut; null prints nothing.
	CDemoReader(bool Verbose, FILE *pOut);
	~CDemoReader();
	CDemoReader(const CDemoReader &) = delete;
	CDemoReader &operator=(const CDemoReader &) = delete;

	// The demo from a file, or from bytes in memory (copied).
	bool Load(const char *pPath);
	void SetData(const unsigned char *pData, size_t Size);
	// True for a sound demo; else Error() says what is wrong and where.
	bool Inspect();
	const std::string &Error() const;
	// The snapshots sent to clients that the demo holds, and how many of
	// them were rebuilt and matched their CRC. A demo that holds some but
	// could check none is refused.
	int ClientSnapshots() const;
	int ClientCrcsChecked() const;

private:
	class CImpl;
	std::unique_ptr<CImpl> m_pImpl;
};

#endif
