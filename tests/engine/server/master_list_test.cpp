// The master-server list: defaults, masters.cfg, host lookups.
#include "server_harness.h"

#include <chrono>
#include <thread>

#include <engine/engine.h>
#include <engine/shared/masterserver.h>

using namespace harness;

namespace {

std::string ReadTextFile(const std::string &Path)
{
	std::string Text;
	FILE *pFile = fopen(Path.c_str(), "rb");
	if(!pFile)
		return Text;
	char aBuf[256];
	size_t n;
	while((n = fread(aBuf, 1, sizeof(aBuf), pFile)) > 0)
		Text.append(aBuf, n);
	fclose(pFile);
	return Text;
}

// A storage in a fresh working directory, with the list registered beside it.
struct CListSetup
{
	CTempWorkDir m_Dir;
	IKernel *m_pKernel;
	IStorage *m_pStorage;
	CMasterServer m_List;

	CListSetup()
	{
		WriteTextFile("storage.cfg", "add_path $CURRENTDIR\n");
		m_pKernel = IKernel::Create();
		const char *apArgs[] = {"master_list_test"};
		m_pStorage = CreateStorage("Quorvan", 1, apArgs);
		m_pKernel->RegisterInterface(m_pStorage);
		m_pKernel->RegisterInterface(static_cast<IEngineMasterServer *>(&m_List));
	}
	~CListSetup()
	{
		delete m_pKernel;
		delete m_pStorage;
	}
};

TEST(MasterList, DefaultsReachNobody)
{
	CMasterServer List;
	for(int i = 0; i < IMasterServer::MAX_MASTERSERVERS; i++)
	{
		EXPECT_EQ(std::string(List.GetName(i)), "master" + std::to_string(i + 1) + ".quorvan.invalid");
		EXPECT_FALSE(List.IsValid(i));
		EXPECT_EQ(List.GetAddr(i).type, 0u);
	}
	EXPECT_TRUE(List.IsRefreshing());
	// without storage or engine nothing can be done
	EXPECT_EQ(List.Load(), -1);
	EXPECT_EQ(List.Save(), -1);
	EXPECT_EQ(List.RefreshAddresses(NET_TYPE_IPV4), -1);
}

TEST(MasterList, LoadsCachedAddressesAndSavesThemBack)
{
	CListSetup S;
	S.m_List.Init();
	EXPECT_EQ(S.m_List.Load(), -1); // no file yet: defaults stay

	WriteTextFile("masters.cfg",
		"master2.quorvan.invalid 1.2.3.4\n"
		"custom.example 5.6.7.8:1234\n"
		"no-address-here\n"
		"bad.example not-an-address\n"
		"\n"
		"other.example [::1]:9\n");
	ASSERT_EQ(S.m_List.Load(), 0);
	// a known host name keeps its entry; a new one takes the first without address
	EXPECT_STREQ(S.m_List.GetName(0), "custom.example");
	EXPECT_STREQ(S.m_List.GetName(1), "master2.quorvan.invalid");
	EXPECT_STREQ(S.m_List.GetName(2), "other.example");
	EXPECT_STREQ(S.m_List.GetName(3), "master4.quorvan.invalid");
	char aAddr[64];
	NetAddr Addr = S.m_List.GetAddr(1);
	net_addr_to_string(&Addr, aAddr, sizeof(aAddr));
	EXPECT_STREQ(aAddr, "1.2.3.4:8300");
	Addr = S.m_List.GetAddr(0);
	net_addr_to_string(&Addr, aAddr, sizeof(aAddr));
	EXPECT_STREQ(aAddr, "5.6.7.8:8300"); // masters always listen on 8300
	for(int i = 0; i < 4; i++)
		EXPECT_FALSE(S.m_List.IsValid(i)); // not valid until looked up

	ASSERT_EQ(S.m_List.Save(), 0);
	EXPECT_EQ(ReadTextFile("masters.cfg"),
		"custom.example 5.6.7.8:8300\n"
		"master2.quorvan.invalid 1.2.3.4:8300\n"
		"other.example [0:0:0:0:0:0:0:1]:8300\n"
		"master4.quorvan.invalid \n");
}

TEST(MasterList, LoadingStopsWhenEveryEntryHasAnAddress)
{
	CListSetup S;
	S.m_List.Init();
	WriteTextFile("masters.cfg", "a 1.0.0.1\nb 1.0.0.2\nc 1.0.0.3\nd 1.0.0.4\ne 1.0.0.5\na 1.0.0.9\n");
	ASSERT_EQ(S.m_List.Load(), 0);
	EXPECT_STREQ(S.m_List.GetName(3), "d");
	// "e" found no room, and loading stopped there
	EXPECT_EQ(S.m_List.GetAddr(0).ip[3], 1);
}

TEST(MasterList, LooksUpEachHostOnceAndSaves)
{
	static IEngine *s_pEngine = CreateEngine();
	CListSetup S;
	S.m_pKernel->RegisterInterface(s_pEngine);
	S.m_List.Init();
	// numeric host names: the lookups need no name server
	WriteTextFile("masters.cfg", "127.0.0.1 10.0.0.1\n127.0.0.2 10.0.0.2\n127.0.0.3 10.0.0.3\n127.0.0.4 10.0.0.4\n");
	ASSERT_EQ(S.m_List.Load(), 0);

	ASSERT_EQ(S.m_List.RefreshAddresses(NET_TYPE_IPV4), 0);
	EXPECT_TRUE(S.m_List.IsRefreshing());
	for(int i = 0; i < 500 && S.m_List.IsRefreshing(); i++)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		S.m_List.Update();
	}
	ASSERT_FALSE(S.m_List.IsRefreshing());
	// the lookup replaces the cached address
	for(int i = 0; i < 4; i++)
	{
		EXPECT_TRUE(S.m_List.IsValid(i));
		char aAddr[64];
		NetAddr Addr = S.m_List.GetAddr(i);
		net_addr_to_string(&Addr, aAddr, sizeof(aAddr));
		EXPECT_EQ(std::string(aAddr), "127.0.0." + std::to_string(i + 1) + ":8300");
	}
	EXPECT_EQ(ReadTextFile("masters.cfg"), "127.0.0.1 127.0.0.1:8300\n127.0.0.2 127.0.0.2:8300\n127.0.0.3 127.0.0.3:8300\n127.0.0.4 127.0.0.4:8300\n");

	// once per run
	EXPECT_EQ(S.m_List.RefreshAddresses(NET_TYPE_IPV4), -1);
}

TEST(MasterList, OperatorListReplacesTheDefaultsAndKeepsCachedAddresses)
{
	static IEngine *s_pEngine = CreateEngine();
	CListSetup S;
	S.m_pKernel->RegisterInterface(s_pEngine);
	S.m_List.Init();
	WriteTextFile("masters.cfg", "own.invalid 10.0.0.7\n");
	ASSERT_EQ(S.m_List.Load(), 0);

	// refused: port 0, a port too large, an open bracket, a fifth master
	ASSERT_EQ(S.m_List.SetHostList("own.invalid:9000, host:0 host:99999 127.0.0.1 [::1 [::1]:8301,five.invalid six.invalid"), 4);
	const char *apNames[] = {"own.invalid", "127.0.0.1", "::1", "five.invalid"};
	for(int i = 0; i < 4; i++)
		EXPECT_STREQ(S.m_List.GetName(i), apNames[i]);

	ASSERT_EQ(S.m_List.RefreshAddresses(NET_TYPE_ALL), 0);
	for(int i = 0; i < 500 && S.m_List.IsRefreshing(); i++)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		S.m_List.Update();
	}
	ASSERT_FALSE(S.m_List.IsRefreshing());
	const struct
	{
		bool m_Valid;
		const char *m_pAddr;
	} aExpected[] = {
		{true, "10.0.0.7:9000"}, // the lookup failed: masters.cfg's address, the list's port
		{true, "127.0.0.1:8300"},
		{true, "[0:0:0:0:0:0:0:1]:8301"},
		{false, nullptr}, // never resolves, nothing cached
	};
	for(int i = 0; i < 4; i++)
	{
		SCOPED_TRACE(apNames[i]);
		EXPECT_EQ(S.m_List.IsValid(i), aExpected[i].m_Valid);
		if(!aExpected[i].m_pAddr)
			continue;
		char aAddr[64];
		NetAddr Addr = S.m_List.GetAddr(i);
		net_addr_to_string(&Addr, aAddr, sizeof(aAddr));
		EXPECT_STREQ(aAddr, aExpected[i].m_pAddr);
	}

	// the cache of the next start: found again by name, with the list's port
	EXPECT_NE(ReadTextFile("masters.cfg").find("own.invalid 10.0.0.7:9000\n"), std::string::npos);
}

} // namespace
