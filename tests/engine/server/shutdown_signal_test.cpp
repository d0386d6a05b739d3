// SIGINT and SIGTERM as shutdown requests, in a child process of its own:
// the first signal sets the flag and wakes a wait on the pipe, a second one
// ends the process with the signal.
#include <engine/server/shutdown_signal.h>

#include <gtest/gtest.h>

#include <csignal>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exit codes of the child: 0 when the first signal did what it should.
int FirstSignal(int Signal)
{
	if(!CShutdownSignal::Install() || CShutdownSignal::Requested() || CShutdownSignal::WakeFd() < 0)
		return 10;
	raise(Signal);
	if(!CShutdownSignal::Requested() || CShutdownSignal::Signal() != Signal)
		return 11;
	pollfd Fd = {CShutdownSignal::WakeFd(), POLLIN, 0};
	if(poll(&Fd, 1, 1000) != 1)
		return 12;
	return 0;
}

TEST(ShutdownSignal, FirstAsksSecondEnds)
{
	for(int Signal : {SIGINT, SIGTERM})
	{
		SCOPED_TRACE(Signal == SIGINT ? "SIGINT" : "SIGTERM");
		const pid_t Pid = fork();
		ASSERT_GE(Pid, 0);
		if(Pid == 0)
		{
			const int Result = FirstSignal(Signal);
			if(Result != 0)
				_exit(Result);
			// the other one of the two ends it just as well
			raise(Signal == SIGINT ? SIGTERM : SIGINT);
			_exit(20);
		}
		int Status = 0;
		ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
		ASSERT_FALSE(WIFEXITED(Status)) << "child exited with " << WEXITSTATUS(Status);
		ASSERT_TRUE(WIFSIGNALED(Status));
		EXPECT_EQ(WTERMSIG(Status), Signal == SIGINT ? SIGTERM : SIGINT);
	}
}

} // namespace
