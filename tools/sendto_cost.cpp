// sendto_cost: what one loopback sendto of a datagram costs on this machine,
// the yardstick the performance report holds the server's per-snapshot CPU
// against. A reader thread drains the receiving socket every millisecond
// (as the load generator's bots do) while the sender
// sends datagrams of the given size at a steady pace (the server's snapshots
// are paced too; a burst measures a different, cheaper path).
//
//   sendto_cost [-s BYTES] [-r PER_SECOND] [-n COUNT]
//
// Prints one line: "sendto size=.. count=.. median_us=.. mean_us=.. received=.. clock_us=..".
// The time per call is the sender thread's CPU time across the call, so the
// kernel's loopback delivery done on the sender's behalf counts, sleeping
// between sends does not; the cost of the clock reads themselves is taken off.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr int MAX_DATAGRAM = 1400; // the game's datagram limit

double ThreadCpuUs()
{
	timespec Ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Ts);
	return Ts.tv_sec * 1e6 + Ts.tv_nsec / 1e3;
}

bool ParseInt(const char *pText, long Min, long Max, long *pOut)
{
	char *pEnd = nullptr;
	const long Value = strtol(pText, &pEnd, 10);
	if(!pText[0] || *pEnd || Value < Min || Value > Max)
		return false;
	*pOut = Value;
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	long Size = 600, Rate = 1600, Count = 3000;
	for(int i = 1; i < argc; i++)
	{
		long *pTarget = nullptr;
		long Min = 1, Max = 0;
		if(!strcmp(argv[i], "-s"))
			pTarget = &Size, Max = MAX_DATAGRAM;
		else if(!strcmp(argv[i], "-r"))
			pTarget = &Rate, Max = 100000;
		else if(!strcmp(argv[i], "-n"))
			pTarget = &Count, Max = 1000000;
		if(!pTarget || i + 1 >= argc || !ParseInt(argv[i + 1], Min, Max, pTarget))
		{
			fprintf(stderr, "usage: %s [-s BYTES 1..%d] [-r PER_SECOND] [-n COUNT]\n", argv[0], MAX_DATAGRAM);
			return 2;
		}
		i++;
	}

	const int Recv = socket(AF_INET, SOCK_DGRAM, 0);
	const int Send = socket(AF_INET, SOCK_DGRAM, 0);
	if(Recv < 0 || Send < 0)
	{
		fprintf(stderr, "sendto_cost: socket: %s\n", strerror(errno));
		return 1;
	}
	sockaddr_in Addr{};
	Addr.sin_family = AF_INET;
	Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t AddrLen = sizeof(Addr);
	if(bind(Recv, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) != 0 ||
		getsockname(Recv, reinterpret_cast<sockaddr *>(&Addr), &AddrLen) != 0)
	{
		fprintf(stderr, "sendto_cost: bind: %s\n", strerror(errno));
		return 1;
	}
	std::atomic<bool> Done{false};
	std::atomic<long> Received{0};
	std::thread Reader([&]() {
		unsigned char aBuf[MAX_DATAGRAM];
		// drains and naps like the load generator's bots, so the sender
		// pays what the server pays sending to them
		while(!Done.load(std::memory_order_relaxed))
		{
			while(recv(Recv, aBuf, sizeof(aBuf), MSG_DONTWAIT) > 0)
				Received.fetch_add(1, std::memory_order_relaxed);
			usleep(1000);
		}
	});

	// what the two clock reads around a call cost by themselves
	std::vector<double> vClock(1001);
	for(double &C : vClock)
	{
		const double T0 = ThreadCpuUs();
		C = ThreadCpuUs() - T0;
	}
	std::nth_element(vClock.begin(), vClock.begin() + vClock.size() / 2, vClock.end());
	const double ClockUs = vClock[vClock.size() / 2];

	std::vector<unsigned char> vData(Size);
	for(long i = 0; i < Size; i++)
		vData[i] = static_cast<unsigned char>(i * 131 + 7);
	std::vector<double> vCost;
	vCost.reserve(Count);
	const long IntervalNs = 1000000000L / Rate;
	timespec Next;
	clock_gettime(CLOCK_MONOTONIC, &Next);
	for(long i = 0; i < Count; i++)
	{
		Next.tv_nsec += IntervalNs;
		while(Next.tv_nsec >= 1000000000L)
			Next.tv_nsec -= 1000000000L, Next.tv_sec++;
		clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Next, nullptr);
		const double T0 = ThreadCpuUs();
		const ssize_t Sent = sendto(Send, vData.data(), vData.size(), 0, reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr));
		const double T1 = ThreadCpuUs();
		if(Sent == Size)
			vCost.push_back(std::max(0.0, T1 - T0 - ClockUs));
	}
	// let the reader catch up before counting
	usleep(50000);
	Done.store(true);
	Reader.join();
	close(Send);
	close(Recv);

	if(vCost.empty())
	{
		fprintf(stderr, "sendto_cost: no datagram could be sent\n");
		return 1;
	}
	double Sum = 0;
	for(double C : vCost)
		Sum += C;
	std::nth_element(vCost.begin(), vCost.begin() + vCost.size() / 2, vCost.end());
	printf("sendto size=%ld count=%zu median_us=%.2f mean_us=%.2f received=%ld clock_us=%.2f\n", Size, vCost.size(),
		vCost[vCost.size() / 2], Sum / vCost.size(), Received.load(), ClockUs);
	return 0;
}
