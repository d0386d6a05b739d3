// The simulated link the transport tests run on: a datagram is readable only
// once the clock has passed its delay, and a seed gives the same run every time.
#include "network_test_support.h"

using namespace nettest;

namespace {

// What arrives at B, in order, when A sends 200 numbered datagrams 5 ms apart.
std::vector<int> SendThrough(uint32_t Seed, CSimLink::CCounts *pCounts)
{
	CManualClock Clock;
	CSimLink Link(&Clock, Seed);
	CSimLink::CEndpoint &A = Link.AddEndpoint(LoopbackAddr(1, 1000));
	CSimLink::CEndpoint &B = Link.AddEndpoint(LoopbackAddr(2, 2000));
	CSimLink::CFaults Faults;
	Faults.m_LossPercent = 10;
	Faults.m_DuplicatePercent = 10;
	Faults.m_ReorderPercent = 10;
	Faults.m_MinDelayMs = 20;
	Faults.m_MaxDelayMs = 40;
	Faults.m_ReorderDelayMs = 100;
	Link.SetFaults(Faults);

	std::vector<int> Arrived;
	for(int i = 0; i < 200 || Link.InFlight() > 0; i++)
	{
		if(i < 200)
		{
			unsigned char Byte = (unsigned char)i;
			EXPECT_EQ(A.Send(&B.Addr(), &Byte, 1), 1);
		}
		Clock.AdvanceMs(5);
		NetAddr From;
		unsigned char aBuf[4];
		int Bytes;
		while((Bytes = B.Recv(&From, aBuf, sizeof(aBuf))) >= 0)
		{
			EXPECT_EQ(Bytes, 1);
			EXPECT_TRUE(net_addr_equal(&From, &A.Addr()));
			Arrived.push_back(aBuf[0]);
		}
	}
	*pCounts = Link.Counts();
	return Arrived;
}

TEST(SimLink, FaultsFollowTheSeed)
{
	CSimLink::CCounts Counts, Again, Other;
	const std::vector<int> First = SendThrough(42, &Counts);
	EXPECT_EQ(SendThrough(42, &Again), First);
	EXPECT_NE(SendThrough(43, &Other), First);

	EXPECT_EQ(Counts.m_Sent, 200);
	EXPECT_EQ((int)First.size(), 200 - Counts.m_Lost + Counts.m_Duplicated);
	EXPECT_EQ(Counts.m_Delivered, (int)First.size());
	EXPECT_GT(Counts.m_Lost, 5);
	EXPECT_GT(Counts.m_Duplicated, 5);
	EXPECT_GT(Counts.m_Reordered, 5);
	// reordered datagrams were overtaken
	int NumBackwards = 0;
	for(size_t i = 1; i < First.size(); i++)
		NumBackwards += First[i] < First[i - 1];
	EXPECT_GT(NumBackwards, 5);
}

TEST(SimLink, NothingIsReadableBeforeItsDelay)
{
	CManualClock Clock;
	CSimLink Link(&Clock, 1);
	CSimLink::CEndpoint &A = Link.AddEndpoint(LoopbackAddr(1, 1000));
	CSimLink::CEndpoint &B = Link.AddEndpoint(LoopbackAddr(2, 2000));
	CSimLink::CFaults Faults;
	Faults.m_MinDelayMs = Faults.m_MaxDelayMs = 30;
	Link.SetFaults(Faults);

	const unsigned char aData[3] = {1, 2, 3};
	A.Send(&B.Addr(), aData, sizeof(aData));
	NetAddr Nowhere = LoopbackAddr(9, 9);
	A.Send(&Nowhere, aData, sizeof(aData));
	EXPECT_EQ(Link.Counts().m_Unrouted, 1);

	NetAddr From;
	unsigned char aBuf[8];
	Clock.AdvanceMs(29);
	EXPECT_EQ(B.WaitReadable(1000), 0); // waiting does not move the clock
	EXPECT_EQ(B.Recv(&From, aBuf, sizeof(aBuf)), -1);
	Clock.AdvanceMs(1);
	EXPECT_EQ(B.WaitReadable(0), 1);
	// a reader's buffer that is too small cuts the datagram, as a socket does
	EXPECT_EQ(B.Recv(&From, aBuf, 2), 2);
	EXPECT_EQ(aBuf[1], 2);
	EXPECT_EQ(B.Recv(&From, aBuf, sizeof(aBuf)), -1);
	EXPECT_EQ(Link.InFlight(), 0); // the unrouted one was not kept either
}

} // namespace
