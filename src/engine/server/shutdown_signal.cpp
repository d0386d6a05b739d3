#include "shutdown_signal.h"

#include <base/system.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// A signal handler gets no user pointer, so its state is file-static: one
// process has one set of signal dispositions.
static volatile sig_atomic_t s_Signal = 0;
static int s_aWakePipe[2] = {-1, -1};

static void HandleSignal(int Signal)
{
	// Only async-signal-safe calls here. From now on both signals take their
	// default action, so a second one ends a shutdown that hangs.
	struct sigaction Default;
	memset(&Default, 0, sizeof(Default));
	Default.sa_handler = SIG_DFL;
	sigemptyset(&Default.sa_mask);
	sigaction(SIGINT, &Default, nullptr);
	sigaction(SIGTERM, &Default, nullptr);

	s_Signal = Signal;
	const int SavedErrno = errno;
	if(s_aWakePipe[1] >= 0)
	{
		const char Byte = 1;
		[[maybe_unused]] ssize_t Written = write(s_aWakePipe[1], &Byte, 1);
	}
	errno = SavedErrno;
}

bool CShutdownSignal::Install()
{
	if(s_aWakePipe[0] < 0)
	{
		if(pipe(s_aWakePipe) != 0)
		{
			log_msg("server", "cannot create the signal pipe (%s); SIGINT and SIGTERM end the process at once", strerror(errno));
			return false;
		}
		for(int Fd : s_aWakePipe)
		{
			fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL, 0) | O_NONBLOCK);
			fcntl(Fd, F_SETFD, FD_CLOEXEC);
		}
	}

	struct sigaction Action;
	memset(&Action, 0, sizeof(Action));
	Action.sa_handler = HandleSignal;
	sigemptyset(&Action.sa_mask);
	// Blocking calls return early instead of being restarted: the loop sees
	// the flag at once.
	Action.sa_flags = 0;
	if(sigaction(SIGINT, &Action, nullptr) != 0 || sigaction(SIGTERM, &Action, nullptr) != 0)
	{
		log_msg("server", "cannot install the signal handlers (%s)", strerror(errno));
		return false;
	}
	return true;
}

bool CShutdownSignal::Requested() { return s_Signal != 0; }

int CShutdownSignal::Signal() { return s_Signal; }

int CShutdownSignal::WakeFd() { return s_aWakePipe[0]; }
