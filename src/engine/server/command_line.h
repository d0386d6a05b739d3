// The options of the server's command line, looked at before anything
// starts: usage, version, and unknown options refused. Every other argument
// is a console line (and "-f FILE" a file of them) for the console.
#ifndef ENGINE_SERVER_COMMAND_LINE_H
#define ENGINE_SERVER_COMMAND_LINE_H

#include <cstdio>

class CCommandLine
{
public:
	enum
	{
		RUN = -1, // no option asks to end: start the server
		EXIT_USAGE = 2, // a wrong option
	};

	// Writes the version line; called only for --version.
	typedef void (*FPrintVersion)(FILE *pOut);

	// RUN, or the exit status when an option answered the call (--help,
	// --version) or was wrong. Writes what it has to say to pOut / pErr.
	static int Check(int argc, const char **argv, FPrintVersion pfnPrintVersion, FILE *pOut, FILE *pErr);
	static void PrintUsage(const char *pProgram, FILE *pOut);
};

#endif
