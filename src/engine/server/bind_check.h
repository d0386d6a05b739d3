// Whether the socket pair the server opened serves the address families it
// asked for. A family that cannot bind even a free port is not usable on this
// host (no IPv6, say) and is left out with a warning. A family that works but
// could not bind the game port means another program holds that port: the
// start fails, since clients of that family would reach the other program.
#ifndef ENGINE_SERVER_BIND_CHECK_H
#define ENGINE_SERVER_BIND_CHECK_H

#include <base/net.h>

// True when the server may run on Opened; otherwise pReason says why not.
bool CheckBoundFamilies(const NetAddr &Requested, const NetSocket &Opened, char *pReason, int ReasonSize);

#endif
