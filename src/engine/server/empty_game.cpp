// Answers just enough of the protocol for a client to enter, with one ready flag per client as its
// state. OnConsoleInit has to run before the first message, because it fetches the server pointer
// that OnMessage uses.
#define QV_ASSERT_FILE "src/engine/server/empty_game"
#include "empty_game.h"

#include <engine/shared/packer.h>
#include <game/protocol.h>

void CEmptyGameServer::OnConsoleInit()
{
	m_pServer = Kernel()->RequestInterface<IServer>();
}

void CEmptyGameServer::OnMessage(int MsgID, CUnpacker *pUnpacker, int ClientID)
{
	// only what a client needs to enter: its start info, answered with ready-to-enter
	if(MsgID != NETMSGTYPE_CL_STARTINFO || m_aReady[ClientID])
		return;
	CNetProtocol Protocol;
	const CNetMsg_Cl_StartInfo *pMsg = (const CNetMsg_Cl_StartInfo *)Protocol.UnpackMessage(MsgID, pUnpacker);
	// A start info that does not unpack leaves the flag clear, so the client can send another.
	if(!pMsg)
		return;
	m_pServer->SetClientName(ClientID, pMsg->m_pName);
	m_pServer->SetClientClan(ClientID, pMsg->m_pClan);
	m_pServer->SetClientCountry(ClientID, pMsg->m_Country);
	m_aReady[ClientID] = true;
	CNetMsg_Sv_ReadyToEnter Ready;
	m_pServer->SendPackMsg(&Ready, MSG_VITAL | MSG_FLUSH, ClientID);
}

void CEmptyGameServer::OnClientDrop(int ClientID, const char *pReason)
{
	(void)pReason;
	// The next client in this slot starts unready; otherwise OnMessage would ignore its start
	// info.
	m_aReady[ClientID] = false;
}

void CEmptyGameServer::OnClientDirectInput(int ClientID, void *pInput)
{
	(void)ClientID;
	(void)pInput;
}

void CEmptyGameServer::OnClientPredictedInput(int ClientID, void *pInput)
{
	(void)ClientID;
	(void)pInput;
}

IGameServer *CreateEmptyGameServer()
{
	return new CEmptyGameServer;
}
