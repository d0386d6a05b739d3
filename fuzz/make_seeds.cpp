// Writes the seed corpora of the fuzz targets from what the project itself
// sends and stores: datagrams that went through a real loopback socket,
// packed game messages, snapshot deltas and the shipped maps in both data
// file versions.
//
//   fuzz_make_seeds <corpus dir> <data/maps dir>
//
// The committed corpora under fuzz/corpus were made with it; running it again
// rewrites the same files.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <base/net.h>
#include <base/system.h>
#include <engine/message.h>
#include <engine/server/system_message.h>
#include <engine/version.h>
#include <engine/shared/compression.h>
#include <engine/shared/datafile.h>
#include <engine/shared/datafile_writer.h>
#include <engine/shared/huffman.h>
#include <engine/shared/network.h>
#include <engine/shared/snapshot_builder.h>
#include <engine/shared/snapshot_delta.h>
#include <engine/shared/config.h>
#include <game/protocol.h>
#include <game/server/blockmode/account.h>
#include <game/server/blockmode/account_files.h>

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Set once in main, before anything is written; Write puts each target's directory below it.
static fs::path s_Root;

// Each fuzz target has its own directory under s_Root. The file is truncated, so a new run
// replaces a seed of the same name, while seeds under names no longer produced stay on disk.
static void Write(const char *pTarget, const std::string &Name, const Bytes &Data)
{
	fs::create_directories(s_Root / pTarget);
	std::ofstream Out(s_Root / pTarget / Name, std::ios::binary | std::ios::trunc);
	Out.write(reinterpret_cast<const char *>(Data.data()), (std::streamsize)Data.size());
}

// The header is finished on a copy, which leaves the packer as it was and lets GameMessages use
// one packer for its whole list.
static Bytes FromPacker(const CPacker &Packer, bool System)
{
	Bytes Data(Packer.Data(), Packer.Data() + Packer.Size());
	MsgFinishHeader(Data.data(), (int)Data.size(), System);
	return Data;
}

// ---- game messages ----------------------------------------------------------------
static std::vector<std::pair<std::string, Bytes>> GameMessages()
{
	// The order of this list matters: PacketSeeds takes entry 0 (cl_say) and entry 3
	// (cl_startinfo) by index, while ServerSeeds looks entries up by name. New messages belong at
	// the end.
	std::vector<std::pair<std::string, Bytes>> vOut;
	CPacker Packer;
	auto Add = [&](const char *pName, auto &Msg) {
		// A message that Pack refuses leaves no entry, so the ones after it move down by one
		// index.
		if(Msg.Pack(&Packer))
			vOut.emplace_back(pName, FromPacker(Packer, false));
	};
	CNetMsg_Cl_Say Say;
	Say.m_Team = 0;
	Say.m_pMessage = "/login pob hunter2";
	Add("cl_say", Say);
	CNetMsg_Cl_SetTeam Team;
	Team.m_Team = 1;
	Add("cl_setteam", Team);
	CNetMsg_Cl_SetSpectatorMode Follow;
	Follow.m_SpectatorID = 3;
	Add("cl_followplayer", Follow);
	CNetMsg_Cl_StartInfo Start;
	Start.m_pName = "nameless pob";
	Start.m_pClan = "clan";
	Start.m_Country = 276;
	Start.m_pSkin = "default";
	Start.m_UseCustomColor = 1;
	Start.m_ColorBody = 0xff00;
	Start.m_ColorFeet = 0x1234;
	Add("cl_startinfo", Start);
	CNetMsg_Cl_ChangeInfo Change;
	Change.m_pName = "  spaced\tname";
	Change.m_pClan = "";
	Change.m_Country = -1;
	Change.m_pSkin = "bluekitty";
	Add("cl_changeinfo", Change);
	CNetMsg_Cl_Kill Kill;
	Add("cl_kill", Kill);
	CNetMsg_Cl_Emoticon Emote;
	Emote.m_Emoticon = 7;
	Add("cl_emoticon", Emote);
	CNetMsg_Cl_Vote Vote;
	Vote.m_Vote = -1;
	Add("cl_vote", Vote);
	CNetMsg_Cl_CallVote Call;
	Call.m_pType = "option";
	Call.m_pValue = "restart";
	Call.m_pReason = "because";
	Add("cl_callvote", Call);
	CNetMsg_Sv_Chat Chat;
	Chat.m_Team = -1;
	Chat.m_ClientID = -1;
	Chat.m_pMessage = "server says hi";
	Add("sv_chat", Chat);
	CNetMsg_Sv_KillMsg KillMsg;
	KillMsg.m_Killer = 1;
	KillMsg.m_Victim = 2;
	KillMsg.m_Weapon = -2;
	Add("sv_killmsg", KillMsg);
	CNetMsg_Sv_VoteSet VoteSet;
	VoteSet.m_Timeout = 25;
	VoteSet.m_pDescription = "kick pob";
	VoteSet.m_pReason = "afk";
	Add("sv_voteset", VoteSet);
	CNetMsg_Sv_VoteStatus Status;
	Status.m_Yes = 3;
	Status.m_No = 1;
	Status.m_Pass = 2;
	Status.m_Total = 8;
	Add("sv_votestatus", Status);
	return vOut;
}

// ---- engine messages ----------------------------------------------------------------
static std::vector<std::pair<std::string, Bytes>> SystemMessages()
{
	// PacketSeeds uses entries 0 to 3 by index: info, map data request, ready and input. Keep
	// these four first and in this order.
	std::vector<std::pair<std::string, Bytes>> vOut;
	{
		CMsgPacker Msg(SYS_INFO);
		Msg.AddString(GAME_NETVERSION, 0);
		Msg.AddString("", 0);
		vOut.emplace_back("sys_info", FromPacker(Msg, true));
	}
	{
		CMsgPacker Msg(SYS_REQUEST_MAP_DATA);
		Msg.AddInt(2);
		vOut.emplace_back("sys_request_map_data", FromPacker(Msg, true));
	}
	{
		CMsgPacker Msg(SYS_READY);
		vOut.emplace_back("sys_ready", FromPacker(Msg, true));
	}
	{
		CMsgPacker Msg(SYS_INPUT);
		// The first two values are what the Input helper in ServerSeeds calls Ack and Tick. The
		// third, 40, equals the size in bytes of the ten 4-byte ints that follow.
		Msg.AddInt(120);
		Msg.AddInt(124);
		Msg.AddInt(40);
		const int aInput[10] = {1, 100, -30, 1, 3, 0, 0, 1, 0, 0};
		for(int Value : aInput)
			Msg.AddInt(Value);
		vOut.emplace_back("sys_input", FromPacker(Msg, true));
	}
	{
		CMsgPacker Msg(SYS_RCON_AUTH);
		Msg.AddString("", 0);
		Msg.AddString("secret", 0);
		Msg.AddInt(1);
		vOut.emplace_back("sys_rcon_auth", FromPacker(Msg, true));
	}
	{
		CMsgPacker Msg(SYS_RCON_CMD);
		Msg.AddString("status; echo \"hi\"", 0);
		vOut.emplace_back("sys_rcon_cmd", FromPacker(Msg, true));
	}
	return vOut;
}

// ---- snapshots ------------------------------------------------------------------------
static CSnapshotDelta MakeDeltaCodec()
{
	// The character size set here must equal the size BuildSnapshot passes to NewItem for its
	// character items.
	CSnapshotDelta Delta;
	// a client's view: the character item without the server's own fields
	for(int Type = 0; Type < NUM_NETOBJTYPES; Type++)
		Delta.SetStaticSize(Type, Type == NETOBJTYPE_CHARACTER ? NETOBJ_CHARACTER_CLIENT_SIZE : CNetProtocol::ObjectSize(Type));
	return Delta;
}

// A game-like snapshot: game info, players, characters, a pickup and an
// event; Shift moves everything a little.
static int BuildSnapshot(CSnapshotBuilder &Builder, int NumPlayers, int Shift, void *pOut)
{
	// Init drops the items of the snapshot before, since SnapshotSeeds builds base and target with
	// the same builder. With NumPlayers 0 the result still holds the game info and the pickup.
	Builder.Init();
	auto *pInfo = static_cast<CNetObj_GameInfo *>(Builder.NewItem(NETOBJTYPE_GAMEINFO, 0, sizeof(CNetObj_GameInfo)));
	pInfo->m_RoundStartTick = 100;
	pInfo->m_ScoreLimit = 20;
	for(int i = 0; i < NumPlayers; i++)
	{
		// The slot number is the item id, so player i has the same type and id in base and target
		// and the delta can pair the two.
		auto *pPlayer = static_cast<CNetObj_PlayerInfo *>(Builder.NewItem(NETOBJTYPE_PLAYERINFO, i, sizeof(CNetObj_PlayerInfo)));
		pPlayer->m_ClientID = i;
		// The shifts used here are at most 6, so Shift / 50 is 0 and a player's score is equal in
		// base and target: player 2 has 6 in both.
		pPlayer->m_Score = i * 3 + Shift / 50;
		pPlayer->m_Latency = 20 + i;
		auto *pClient = static_cast<CNetObj_ClientInfo *>(Builder.NewItem(NETOBJTYPE_CLIENTINFO, i, sizeof(CNetObj_ClientInfo)));
		// The count is in ints, not characters: 4 ints take 16 bytes of name, 6 ints take 24 bytes
		// of skin.
		StrToInts(pClient->m_Name, 4, "bot");
		StrToInts(pClient->m_Skin, 6, "default");
		// the client form of the character item, as the game sends it
		int *pChar = static_cast<int *>(Builder.NewItem(NETOBJTYPE_CHARACTER, i, NETOBJ_CHARACTER_CLIENT_SIZE));
		// For player 1 and Shift 3 the four ints are 1003, 387, 477 and 0. The last one groups as
		// (Shift % 3) * 128, so Shift 4 gives 128.
		pChar[0] = 1000 + Shift;
		pChar[1] = 320 + i * 64 + Shift;
		pChar[2] = 480 - Shift % 7;
		pChar[3] = Shift % 3 * 128;
	}
	auto *pPickup = static_cast<CNetObj_Pickup *>(Builder.NewItem(NETOBJTYPE_PICKUP, 40, sizeof(CNetObj_Pickup)));
	pPickup->m_X = 640;
	pPickup->m_Y = 320;
	// The base is built with Shift 0 and has no event. The cases with shifts 1 and 3 therefore
	// gain one in the target, those with 4 and 6 do not.
	if(Shift % 2)
	{
		auto *pHit = static_cast<CNetObj_HammerHit *>(Builder.NewItem(NETOBJTYPE_HAMMERHIT, 7, sizeof(CNetObj_HammerHit)));
		pHit->m_X = 10;
		pHit->m_Y = 20;
	}
	return Builder.Finish(pOut);
}

// Size counts bytes. The ints keep the byte order of the machine that runs this, and so do the raw
// delta seeds.
static Bytes IntsToBytes(const void *pData, int Size)
{
	const unsigned char *p = static_cast<const unsigned char *>(pData);
	return Bytes(p, p + Size);
}

// Each case becomes a base and a target snapshot, the delta between them and its varint form. The
// coded delta is also handed back through pCodedDeltas, because PacketSeeds wraps it into snapshot
// messages.
static void SnapshotSeeds(std::vector<Bytes> *pCodedDeltas)
{
	static CSnapshotBuilder s_Builder;
	static CSnapshotDelta s_Delta = MakeDeltaCodec();
	// The buffers are static to keep them off the stack, and aligned because they are read as
	// CSnapshot and as ints although declared as char.
	alignas(int) static char s_aFrom[CSnapshot::MAX_TOTAL_SIZE];
	alignas(int) static char s_aTo[CSnapshot::MAX_TOTAL_SIZE];
	alignas(int) static char s_aDelta[CSnapshotDelta::MAX_DELTA_SIZE];
	// Sized for the worst case, as a varint can take more bytes than the int it codes.
	static unsigned char s_aCoded[CVarInt::MaxCompressedSize(CSnapshotDelta::MAX_DELTA_SIZE)];

	struct CCase
	{
		const char *m_pName;
		int m_FromPlayers, m_ToPlayers, m_Shift;
	};
	// The columns are players in the base, players in the target, and Shift. From 0 to 4 adds
	// players, 4 to 4 changes items in place, 3 to 2 removes the items of player 2, and 1 to 2
	// adds those of player 1.
	const CCase aCases[] = {
		{"full_4_players", 0, 4, 1},
		{"moved_4_players", 4, 4, 3},
		{"player_left", 3, 2, 4},
		{"player_joined", 1, 2, 6},
	};
	for(const CCase &Case : aCases)
	{
		BuildSnapshot(s_Builder, Case.m_FromPlayers, 0, s_aFrom);
		BuildSnapshot(s_Builder, Case.m_ToPlayers, Case.m_Shift, s_aTo);
		const int Size = s_Delta.CreateDelta(reinterpret_cast<CSnapshot *>(s_aFrom), reinterpret_cast<CSnapshot *>(s_aTo), s_aDelta);
		const int Coded = CVarInt::Compress(s_aDelta, Size, s_aCoded);
		pCodedDeltas->push_back(Bytes(s_aCoded, s_aCoded + Coded));
		Write("varint_fuzz", Case.m_pName, Bytes(s_aCoded, s_aCoded + Coded));

		// The delta target rebuilds its base from a short description: one
		// 4-byte record per item. Describe the base of this case, the delta
		// follows raw or coded.
		const CSnapshot *pFrom = reinterpret_cast<const CSnapshot *>(s_aFrom);
		Bytes Base;
		// Placeholder for the head byte, which holds the item count and the raw or coded flag. It
		// is filled in separately in the two copies below.
		Base.push_back(0);
		int NumBase = 0;
		// The limit of 31 keeps the count within five bits, clear of the 0x80 flag. The largest
		// base here has 14 items: game info, three for each of 4 players, and a pickup.
		for(int i = 0; i < pFrom->ItemCount() && NumBase < 31; i++, NumBase++)
		{
			const CSnapshotItem *pItem = pFrom->GetItem(i);
			// A record is the type, the id with its low byte first, and the size in ints. The
			// pickup with id 40 has the id bytes 40 and 0.
			Base.push_back((unsigned char)pItem->Type());
			Base.push_back((unsigned char)(pItem->ID() & 0xff));
			Base.push_back((unsigned char)(pItem->ID() >> 8));
			Base.push_back((unsigned char)(pFrom->GetItemSize(i) / 4));
		}
		Bytes Raw = Base;
		Raw[0] = (unsigned char)NumBase;
		const Bytes DeltaInts = IntsToBytes(s_aDelta, Size);
		Raw.insert(Raw.end(), DeltaInts.begin(), DeltaInts.end());
		Write("snapshot_delta_fuzz", std::string(Case.m_pName) + "_raw", Raw);
		Bytes CodedSeed = Base;
		// The top bit says that the delta is varint coded: a base of 14 items gives 0x8e here and
		// 0x0e in the raw seed.
		CodedSeed[0] = (unsigned char)(0x80 | NumBase);
		CodedSeed.insert(CodedSeed.end(), s_aCoded, s_aCoded + Coded);
		Write("snapshot_delta_fuzz", std::string(Case.m_pName) + "_coded", CodedSeed);
	}
}

// ---- datagrams through a real socket ---------------------------------------------------
class CWire
{
public:
	CWire()
	{
		// The zeroed port lets the system pick a free one for each socket, so a fixed port can't
		// clash with another program. The receiver's port is unknown until it is bound, hence the
		// query at the end.
		NetAddr Bind;
		mem_zero(&Bind, sizeof(Bind));
		Bind.type = NET_TYPE_IPV4;
		Bind.ip[0] = 127;
		Bind.ip[3] = 1;
		m_Send = udp_open(Bind);
		m_Recv = udp_open(Bind);
		net_socket_local_addr(m_Recv, NET_TYPE_IPV4, &m_RecvAddr);
	}
	~CWire()
	{
		udp_close(m_Send);
		udp_close(m_Recv);
	}
	// Must hold before the first send: on an invalid socket Take would find nothing and end the
	// program.
	bool Ok() const { return m_Send.type != NET_TYPE_INVALID && m_Recv.type != NET_TYPE_INVALID; }

	// What arrives on the other end after the real send path.
	Bytes Take()
	{
		// Each send is followed by one Take. A datagram left in the socket would be returned for
		// the next send and end up in the wrong seed.
		unsigned char aBuf[NET_MAX_PACKET_SIZE];
		NetAddr From;
		for(int Try = 0; Try < 100; Try++)
		{
			net_wait_readable(m_Recv, 10);
			const int Size = udp_recv(m_Recv, &From, aBuf, sizeof(aBuf));
			if(Size > 0)
				return Bytes(aBuf, aBuf + Size);
		}
		// Stopping here keeps a record from being silently left out of a stream whose sequence
		// numbers count on it.
		fprintf(stderr, "a datagram got lost on loopback\n");
		exit(1);
	}

	// Packs the chunks one behind another and returns the datagram as it arrives. Vital chunks are
	// numbered upwards from FirstSeq; for others FirstSeq has no effect and the sequence is -1.
	// The chunks with their headers must fit m_aChunkData.
	Bytes Packet(const std::vector<Bytes> &vChunks, int Ack, int FirstSeq, bool Vital)
	{
		CNetPacket Packet;
		// The loop adds to m_DataSize and m_NumChunks, so both have to start at zero.
		mem_zero(&Packet, sizeof(Packet));
		Packet.m_Ack = Ack;
		int Seq = FirstSeq;
		for(const Bytes &Chunk : vChunks)
		{
			CChunkHeader Header;
			Header.m_Flags = Vital ? CHUNK_FLAG_VITAL : 0;
			Header.m_Size = (int)Chunk.size();
			Header.m_Sequence = Vital ? Seq++ : -1;
			unsigned char *pDst = Packet.m_aChunkData + Packet.m_DataSize;
			// Pack returns the end of the header it wrote. The header's length is taken from that
			// pointer, not assumed, and the chunk follows directly.
			unsigned char *pEnd = Header.Pack(pDst);
			mem_copy(pEnd, Chunk.data(), Chunk.size());
			Packet.m_DataSize += (int)(pEnd - pDst) + (int)Chunk.size();
			Packet.m_NumChunks++;
		}
		CNetworkBase::SendPacket(m_Send, &m_RecvAddr, &Packet);
		return Take();
	}
	Bytes Control(int Ack, int Msg, const char *pExtra)
	{
		// The text is sent with its terminating zero, so "bye" counts 4 bytes; without a text the
		// size is 0.
		CNetworkBase::SendControlMsg(m_Send, &m_RecvAddr, Ack, Msg, pExtra, pExtra ? (int)strlen(pExtra) + 1 : 0);
		return Take();
	}
	Bytes Connless(const void *pData, int Size)
	{
		CNetworkBase::SendConnlessPacket(m_Send, &m_RecvAddr, pData, Size);
		return Take();
	}

private:
	NetSocket m_Send, m_Recv;
	NetAddr m_RecvAddr;
};

// One record of the packet target: length with flags, then the datagram.
static void AppendRecord(Bytes *pOut, const Bytes &Datagram, bool Stranger = false, int ClockSteps = 0)
{
	// Bits 0 to 10 hold the length, bit 11 marks a stranger, bits 12 to 15 hold the clock steps.
	// This limits a datagram to 2047 bytes and the steps to 15. A 6-byte datagram with 5 steps
	// gives 0x5006, stored as 06 50.
	const int Head = (int)Datagram.size() | (Stranger ? 0x800 : 0) | ClockSteps << 12;
	pOut->push_back((unsigned char)(Head & 0xff));
	pOut->push_back((unsigned char)(Head >> 8));
	pOut->insert(pOut->end(), Datagram.begin(), Datagram.end());
}

static void PacketSeeds(const std::vector<std::pair<std::string, Bytes>> &vSys, const std::vector<std::pair<std::string, Bytes>> &vGame, const std::vector<Bytes> &vDeltas)
{
	CWire Wire;
	if(!Wire.Ok())
	{
		fprintf(stderr, "no loopback sockets\n");
		exit(1);
	}
	// These two are captured once and their bytes reused in several streams.
	const Bytes Accept = Wire.Control(0, CTRL_ACCEPT, nullptr);
	const Bytes KeepAlive = Wire.Control(3, CTRL_KEEPALIVE, nullptr);

	// A join: accept, info, ready, start info, enter, input; compressed
	// where that paid.
	Bytes Join;
	AppendRecord(&Join, Accept);
	int Seq = 1;
	for(const auto &Msg : vSys)
	{
		AppendRecord(&Join, Wire.Packet({Msg.second}, 1, Seq++, true));
		// The plain, uncompressed message is useful as a seed too, because the Huffman target also
		// compresses its input and decodes the result.
		Write("huffman_fuzz", "payload_" + Msg.first, Bytes(Msg.second));
	}
	// The six system messages took the sequences 1 to 6, so these two chunks carry 7 and 8.
	AppendRecord(&Join, Wire.Packet({vGame[0].second, vGame[3].second}, 2, Seq, true));
	Seq += 2;
	AppendRecord(&Join, KeepAlive, false, 5);
	Write("packet_fuzz", "join", Join);

	// Duplicates, a gap that asks for a resend, a resent chunk, unreliable
	// input, a stranger's close and finally the peer's close.
	Bytes Lossy;
	AppendRecord(&Lossy, Accept);
	// Captured once and appended twice, which makes the second record an exact duplicate with
	// sequence 1.
	const Bytes First = Wire.Packet({vSys[0].second}, 0, 1, true);
	AppendRecord(&Lossy, First);
	AppendRecord(&Lossy, First);
	// Sequence 3 directly after 1 leaves 2 missing.
	AppendRecord(&Lossy, Wire.Packet({vSys[2].second}, 0, 3, true));
	AppendRecord(&Lossy, Wire.Packet({vSys[3].second, vSys[3].second}, 0, 0, false), false, 3);
	// These chunks carry 2 and 3: the first closes the gap, the second repeats a sequence already
	// sent.
	AppendRecord(&Lossy, Wire.Packet({vSys[1].second, vSys[2].second}, 0, 2, true));
	AppendRecord(&Lossy, Wire.Control(0, CTRL_CLOSE, "not yours"), true);
	AppendRecord(&Lossy, Wire.Control(0, CTRL_CLOSE, "bye"));
	Write("packet_fuzz", "lossy", Lossy);

	// Many chunks in one packet, then a long silence.
	Bytes Many;
	AppendRecord(&Many, Accept);
	std::vector<Bytes> vAll;
	for(const auto &Msg : vGame)
		vAll.push_back(Msg.second);
	AppendRecord(&Many, Wire.Packet(vAll, 0, 1, true));
	// 15 is the most one record can hold, so a longer silence takes two records, 30 steps
	// together.
	AppendRecord(&Many, KeepAlive, false, 15);
	AppendRecord(&Many, KeepAlive, false, 15);
	Write("packet_fuzz", "many_chunks", Many);

	// Connectionless: an info request and a short one.
	Bytes Connless;
	unsigned char aInfo[CONNLESS_HEADER_SIZE + 1];
	mem_copy(aInfo, SERVERBROWSE_GETINFO, CONNLESS_HEADER_SIZE);
	aInfo[CONNLESS_HEADER_SIZE] = 42;
	AppendRecord(&Connless, Wire.Connless(aInfo, sizeof(aInfo)));
	// Parentheses give six bytes of 0xff, the braces below give the two bytes listed. Both are
	// appended directly, without passing through the sockets.
	AppendRecord(&Connless, Bytes(6, 0xff));
	AppendRecord(&Connless, Bytes{0x10, 0x00});
	Write("packet_fuzz", "connless_and_short", Connless);

	// Snapshot parts as a server sends them, as Huffman and packet seeds.
	for(size_t i = 0; i < vDeltas.size(); i++)
	{
		CMsgPacker Msg(SYS_SNAP_SINGLE);
		Msg.AddInt(200);
		Msg.AddInt(2);
		Msg.AddInt(12345);
		// A delta longer than one part is cut here, as a single chunk has to carry it. The length
		// goes in before the raw bytes.
		const int Part = std::min<int>((int)vDeltas[i].size(), SNAPSHOT_PART_SIZE);
		Msg.AddInt(Part);
		Msg.AddRaw(vDeltas[i].data(), Part);
		const Bytes Chunk = FromPacker(Msg, true);
		const Bytes Datagram = Wire.Packet({Chunk}, 0, 0, false);
		// The packet header is skipped, so the seed starts where the decoder would start in a
		// received packet. The seed after it is the same chunk before the send path handled it.
		Write("huffman_fuzz", "datagram_payload_snap_" + std::to_string(i), Bytes(Datagram.begin() + NET_PACKET_HEADER_SIZE, Datagram.end()));
		Write("huffman_fuzz", "snap_" + std::to_string(i), Chunk);
	}
}

// ---- data files ------------------------------------------------------------------------
static void DataFileSeeds(const fs::path &MapDir)
{
	// The directory must exist, since this form of the iterator throws on failure. The listing
	// order is unspecified but has no effect, because each seed is named after its map.
	for(const auto &Entry : fs::directory_iterator(MapDir))
	{
		if(Entry.path().extension() != ".map")
			continue;
		std::ifstream In(Entry.path(), std::ios::binary);
		// The extra parentheses keep this from being parsed as a function declaration.
		Bytes Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
		const std::string Stem = Entry.path().stem().string();
		Write("datafile_fuzz", Stem + "_v4", Data);

		// The same map stored the old way, blocks uncompressed.
		CDataFileReader Reader;
		// A map the reader refuses keeps its _v4 seed, a plain copy of the file, and gets no _v3
		// one.
		if(!Reader.OpenMemory(Data.data(), Data.size(), Stem.c_str()))
			continue;
		CDataFileWriter Writer;
		Writer.Reset();
		for(int i = 0; i < Reader.NumItems(); i++)
		{
			int Type, ID;
			const void *pItem = Reader.GetItem(i, &Type, &ID);
			if(pItem)
				Writer.AddItem(Type, ID, pItem, Reader.GetItemSize(i));
		}
		// Blocks are added in their old order because map items refer to them by index.
		for(int i = 0; i < Reader.NumData(); i++)
			Writer.AddData(Reader.GetData(i), Reader.GetUncompressedDataSize(i));
		Bytes V3;
		if(Writer.Finish(V3, 3))
			Write("datafile_fuzz", Stem + "_v3", V3);
	}
}

// ---- account files -----------------------------------------------------------------------
static void AccountSeeds()
{
	const fs::path Dir = fs::temp_directory_path() / "qv_seed_accounts";
	fs::create_directories(Dir);
	// The second argument becomes the start of the file names: "fresh" is saved as seed_fresh.acc,
	// the name put together again further down.
	const CAccountFiles Files(Dir.string().c_str(), "seed");
	struct CCase
	{
		const char *m_pName;
		double m_Score;
		int m_Blocks;
	};
	// Zero, positive and negative scores. 1234.5 and -3.25 have exact binary forms, so no rounding
	// gets into the record.
	const CCase aCases[] = {{"fresh", 0.0, 0}, {"veteran", 1234.5, 321}, {"negative", -3.25, 1}};
	for(const CCase &Case : aCases)
	{
		CAccount Account(Case.m_pName);
		Account.SetPassword("correct horse");
		// Fixed times instead of the clock, so a later run stores the same values.
		Account.m_Created = 1700000000;
		Account.m_LastLoginTime = 1700003600;
		string_copy(Account.m_aLastLoginAddr, "127.0.0.1", sizeof(Account.m_aLastLoginAddr));
		Account.SetScore(Case.m_Score);
		Account.m_BlockCount = Case.m_Blocks;
		if(!Files.Save(Account))
			continue;
		const fs::path File = Dir / ("seed_" + std::string(Case.m_pName) + ".acc");
		std::ifstream In(File, std::ios::binary);
		Bytes Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
		Write("account_fuzz", Case.m_pName, Data);
	}
	// The error code form does not throw, so a failed removal doesn't stop the seeds that follow.
	std::error_code Error;
	fs::remove_all(Dir, Error);
}

// ---- a client's chunks to the whole server --------------------------------------------------
static void ServerSeeds(const std::vector<std::pair<std::string, Bytes>> &vGame)
{
	// per chunk: 2 bytes (size, bit 13 = connectionless, bit 14 = a tick
	// passes first, bit 15 = vital), then the chunk
	auto Add = [](Bytes *pOut, const Bytes &Chunk, bool Vital, bool Wait = false, bool Connless = false) {
		// The size has the low 13 bits. A vital chunk of 20 bytes that waits for a tick gives
		// 0xc014, stored as 14 c0.
		const int Head = (int)Chunk.size() | (Connless ? 0x2000 : 0) | (Wait ? 0x4000 : 0) | (Vital ? 0x8000 : 0);
		pOut->push_back((unsigned char)(Head & 0xff));
		pOut->push_back((unsigned char)(Head >> 8));
		pOut->insert(pOut->end(), Chunk.begin(), Chunk.end());
	};
	auto Sys = [](int ID, std::initializer_list<int> Ints, std::initializer_list<const char *> Strings = {}) {
		CMsgPacker Msg(ID);
		// Strings are packed before the ints, although the ints come first in the call. The login
		// message thus has the same field order as in SystemMessages.
		for(const char *pStr : Strings)
			Msg.AddString(pStr, 0);
		for(int Value : Ints)
			Msg.AddInt(Value);
		return FromPacker(Msg, true);
	};
	// The name must match one in GameMessages: an unknown one gives no bytes, and Add would then
	// store a record of size 0.
	auto Game = [&](const char *pName) {
		for(const auto &Msg : vGame)
			if(Msg.first == pName)
				return Msg.second;
		return Bytes();
	};
	auto Say = [](const char *pText) {
		CNetMsg_Cl_Say Msg;
		Msg.m_Team = 0;
		Msg.m_pMessage = pText;
		CPacker Packer;
		Msg.Pack(&Packer);
		return FromPacker(Packer, false);
	};
	auto Input = [&](int Ack, int Tick, int Direction, int Fire) {
		CMsgPacker Msg(SYS_INPUT);
		Msg.AddInt(Ack);
		Msg.AddInt(Tick);
		Msg.AddInt(40);
		const int aInput[10] = {Direction, 100, -20, Tick % 2, Fire, Tick % 3 == 0, 0, 1, 0, 0};
		for(int Value : aInput)
			Msg.AddInt(Value);
		return FromPacker(Msg, true);
	};

	// The streams for play, chat and votes start as copies of this one, because what they send is
	// meant for a client that is already in the game.
	Bytes Join;
	Add(&Join, Sys(SYS_INFO, {}, {GAME_NETVERSION, ""}), true);
	Add(&Join, Sys(SYS_REQUEST_MAP_DATA, {0}), true);
	Add(&Join, Sys(SYS_READY, {}), true);
	Add(&Join, Game("cl_startinfo"), true);
	Add(&Join, Sys(SYS_ENTER_GAME, {}), true, true);
	Bytes Play = Join;
	// Six unreliable inputs with a tick before each, for ticks 5, 7, 9, 11, 13 and 15. The
	// direction runs -1, 0, 1 twice, and the fire value rises from 0 to 5.
	for(int i = 0; i < 6; i++)
		Add(&Play, Input(-1, 5 + i * 2, i % 3 - 1, i), false, true);
	Add(&Play, Say("hello everyone"), true);
	Add(&Play, Game("cl_emoticon"), true);
	Add(&Play, Game("cl_kill"), true, true);
	Write("server_dispatch_fuzz", "join_and_play", Play);

	Bytes Chat = Join;
	// Registration comes before the login and uses the same name and password, with a tick before
	// each of them.
	Add(&Chat, Say("/reg pob hunter2 hunter2"), true, true);
	Add(&Chat, Say("/login pob hunter2"), true, true);
	Add(&Chat, Say("/rank"), true);
	Add(&Chat, Say("/top"), true);
	Add(&Chat, Say("/emote happy 5"), true);
	Add(&Chat, Say("/save"), true, true);
	Write("server_dispatch_fuzz", "chat_commands", Chat);

	Bytes Votes = Join;
	// The vote is called before it is voted on.
	Add(&Votes, Game("cl_callvote"), true, true);
	Add(&Votes, Game("cl_vote"), true);
	Add(&Votes, Game("cl_setteam"), true, true);
	Add(&Votes, Game("cl_followplayer"), true);
	Add(&Votes, Game("cl_changeinfo"), true, true);
	Write("server_dispatch_fuzz", "votes_and_teams", Votes);

	// This stream does not start from Join. It sends messages out of their usual order: a map data
	// request before the info, and an input before ready.
	Bytes Engine;
	Add(&Engine, Sys(SYS_REQUEST_MAP_DATA, {-1}), true);
	Add(&Engine, Sys(SYS_INFO, {}, {GAME_NETVERSION_EXTENDED, "pw"}), true);
	Add(&Engine, Sys(SYS_REQUEST_MAP_DATA, {1}), true);
	Add(&Engine, Sys(SYS_RCON_AUTH, {1}, {"", "guess"}), true);
	Add(&Engine, Sys(SYS_RCON_CMD, {}, {"neykxalwud"}), true);
	Add(&Engine, Sys(SYS_RCON_CMD, {}, {"status"}), true);
	Add(&Engine, Sys(SYS_PING, {}), true);
	Add(&Engine, Input(3, 7, 1, 1), false, true);
	Add(&Engine, Sys(SYS_READY, {}), true);
	// Connectionless data has no message header, so these bytes don't go through FromPacker.
	Bytes InfoRequest(SERVERBROWSE_GETINFO, SERVERBROWSE_GETINFO + CONNLESS_HEADER_SIZE);
	InfoRequest.push_back(7);
	Add(&Engine, InfoRequest, false, false, true);
	Bytes FwCheck(SERVERBROWSE_FWCHECK, SERVERBROWSE_FWCHECK + CONNLESS_HEADER_SIZE);
	Add(&Engine, FwCheck, false, false, true);
	Write("server_dispatch_fuzz", "engine_messages", Engine);
}

// ---- external console streams ----------------------------------------------------------------
static void EconSeeds()
{
	// byte 0: the reader's line limit; then pieces of a length byte and data
	auto Stream = [](int MaxLength, const std::vector<std::string> &vPieces) {
		Bytes Out;
		// Stored less one, since the target adds one back: 256 is kept as 255, which a byte can
		// hold.
		Out.push_back((unsigned char)(MaxLength - 1));
		for(const std::string &Piece : vPieces)
		{
			// The length is a single byte, so a piece may have at most 255 characters; the longest
			// here has 200.
			Out.push_back((unsigned char)Piece.size());
			Out.insert(Out.end(), Piece.begin(), Piece.end());
		}
		return Out;
	};
	// The last line end is split: its \r closes the second piece and its \n arrives alone.
	Write("econ_line_fuzz", "login_crlf", Stream(256, {"hunter2\r\n", "status\r\nsv_name \"a b\"\r", "\n"}));
	Write("econ_line_fuzz", "lf_pieces", Stream(64, {"hun", "ter2\n", "\n\nsay hi\n", "echo \x01\x7f\n"}));
	// 400 characters without a line end, against a limit of 16, before a short line follows.
	Write("econ_line_fuzz", "long_line", Stream(16, {std::string(200, 'a'), std::string(200, 'b'), "\r\nok\r\n"}));
	// The explicit length keeps the zero inside the text, where the plain constructor would stop.
	// 7 covers the six characters and the literal's own final zero.
	Write("econ_line_fuzz", "zero_bytes", Stream(32, {std::string("ec\0ho\n", 7), "\r\r\n"}));
}

int main(int argc, char **argv)
{
	if(argc != 3)
	{
		fprintf(stderr, "usage: %s <corpus dir> <data/maps dir>\n", argv[0]);
		return 1;
	}
	// The root has to be set before any Write, and the network set up before PacketSeeds opens its
	// sockets and sends.
	s_Root = argv[1];
	net_startup();
	CNetworkBase::Init();

	const auto vGame = GameMessages();
	const auto vSys = SystemMessages();
	for(const auto &Msg : vGame)
		Write("message_fuzz", Msg.first, Msg.second);
	for(const auto &Msg : vSys)
		Write("message_fuzz", Msg.first, Msg.second);

	std::vector<Bytes> vDeltas;
	// Has to run before PacketSeeds, which reads the deltas collected here.
	SnapshotSeeds(&vDeltas);
	PacketSeeds(vSys, vGame, vDeltas);
	DataFileSeeds(argv[2]);
	AccountSeeds();
	EconSeeds();
	ServerSeeds(vGame);
	printf("seeds written to %s\n", argv[1]);
	return 0;
}
