/*
 * Compares the requested address families with the opened ones and tests each missing one with a
 * short-lived socket.
 */
#include "bind_check.h"

#include <base/system.h>

static bool FamilyUsable(const NetAddr &Requested, int Family)
{
	NetAddr Probe = Requested;
	Probe.type = Family;
	// Port 0 lets the system pick a free port, so a failure here cannot come from a taken game
	// port.
	Probe.port = 0;
	NetSocket Socket = udp_open(Probe);
	const bool Usable = (Socket.type & Family) != 0;
	if(Socket.type != NET_TYPE_INVALID)
		udp_close(Socket);
	return Usable;
}

bool CheckBoundFamilies(const NetAddr &Requested, const NetSocket &Opened, char *pReason, int ReasonSize)
{
	static const struct
	{
		int m_Family;
		const char *m_pName;
	} s_aFamilies[] = {{NET_TYPE_IPV4, "IPv4"}, {NET_TYPE_IPV6, "IPv6"}};

	for(const auto &Family : s_aFamilies)
	{
		if(!(Requested.type & Family.m_Family) || (Opened.type & Family.m_Family))
			continue;
		if(FamilyUsable(Requested, Family.m_Family))
		{
			// pReason is written only on this path; when the result is true the buffer keeps its
			// old content.
			string_format(pReason, ReasonSize, "the %s port %d is already in use by another program (the other family bound it)", Family.m_pName, Requested.port);
			return false;
		}
		log_msg("server", "warning: %s is not available on this host; serving the other family only", Family.m_pName);
	}
	return true;
}
