#define QV_ASSERT_FILE "src/engine/server/server_limits"
#include "server.h"

#include <engine/shared/config.h>

// What the server limits for peers that have not yet shown that they receive
// what it sends. Proof is the acknowledgement of snapshots sent to the
// connection (CReceiptProof); until then the peer may be anyone who forges
// its source address, so nothing it sends may buy much more than it costs.

void CServer::ApplyNetLimits()
{
	CNetServerLimits Limits;
	Limits.m_InfoTimeout = g_Config.m_SvInfoTimeout;
	Limits.m_UnprovenBytesPerSecond = g_Config.m_SvUnprovenBandwidth;
	Limits.m_ConnlessPerSecond = g_Config.m_SvConnlessRate;
	Limits.m_ConnlessGlobalPerSecond = g_Config.m_SvConnlessGlobalRate;
	Limits.m_RefusalIntervalMs = g_Config.m_SvRefusalInterval;
	m_NetServer.SetLimits(Limits);
}

bool CServer::MayServeMapChunk(int ClientID, int Chunk)
{
	if(m_NetServer.IsProven(ClientID))
		return true;
	CClient &Client = m_aClients[ClientID];
	// the map is announced in answer to the info message; before it nobody asks
	if(Client.m_State == CClient::STATE_AUTH)
		return false;
	// each chunk once: a peer that asks again without proof may never have
	// received the first copy, and may be somebody else's forged address
	if(Chunk < 0 || Chunk >= MAX_TRACKED_MAP_CHUNKS)
		return Chunk < 0; // out-of-range indexes are ignored later; huge maps need proof first
	unsigned char &Byte = Client.m_aMapChunksSent[Chunk / 8];
	const unsigned char Bit = (unsigned char)(1u << (Chunk % 8));
	if(Byte & Bit)
		return false;
	Byte |= Bit;
	return true;
}

void CServer::HandleUnprovenRconFailure(int ClientID)
{
	const int MaxTries = g_Config.m_SvRconUnprovenTries;
	const int Failures = m_RconTryLimit.AddFailure(m_NetServer.ClientAddr(ClientID),
		(int64_t)g_Config.m_SvRconUnprovenWindow * time_ticks_per_second(), m_pClock->Now());
	char aBuf[128];
	string_format(aBuf, sizeof(aBuf), "Wrong password %d/%d.", Failures, MaxTries);
	const bool LastTry = Failures >= MaxTries;
	SendRconLine(ClientID, aBuf, LastTry ? MSG_FLUSH : 0);
	// no ban: the address may be forged; the count refuses further tries
	// from unproven peers there until the window has passed
	if(LastTry)
		m_NetServer.Drop(ClientID, "Too many remote console authentication tries");
}
