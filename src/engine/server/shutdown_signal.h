// SIGINT and SIGTERM as a request for the orderly shutdown of the "shutdown"
// command (a service manager stops the server with SIGTERM, a terminal with
// Ctrl-C). The handler only sets a flag the loop checks and writes one byte
// to a pipe whose read end a blocking wait can watch, so the request is seen
// at once. A second signal while the shutdown runs ends the process at once
// with the signal's default action.
#ifndef ENGINE_SERVER_SHUTDOWN_SIGNAL_H
#define ENGINE_SERVER_SHUTDOWN_SIGNAL_H

class CShutdownSignal
{
public:
	// Installs the handlers; false (with a log line) when it cannot.
	static bool Install();
	// True once a signal asked for the shutdown.
	static bool Requested();
	// The signal that asked (SIGINT or SIGTERM), 0 before.
	static int Signal();
	// Read end of the wake-up pipe, -1 before Install.
	static int WakeFd();
};

#endif
