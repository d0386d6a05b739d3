/*
 * Scans the arguments once, left to right, and reduces them to one number: RUN, or a status to
 * exit with. The first argument that asks for help or the version, or is an unknown option, ends
 * the scan. Console lines and file names are only passed over here, not run or stored.
 */
#include "command_line.h"

#include <base/system.h>

void CCommandLine::PrintUsage(const char *pProgram, FILE *pOut)
{
	// The text holds two %s, in the usage line and in the example, both filled with pProgram; a
	// literal percent sign added here must be doubled.
	fprintf(pOut,
		"Usage: %s [OPTION]... [CONSOLE LINE]...\n"
		"\n"
		"Runs the Quorvan game server. It runs autoexec.cfg, then every argument as a\n"
		"console line of its own, so the command line overrides the file:\n"
		"  %s \"sv_port 8310\" \"sv_name My server\"\n"
		"\n"
		"Options:\n"
		"  -f FILE       run the console lines of FILE (searched like autoexec.cfg)\n"
		"  -s, --silent  accepted and ignored\n"
		"  -h, --help    print this text and exit\n"
		"  --version     print the version and exit\n"
		"\n"
		"Main settings (defaults in brackets):\n"
		"  sv_name, sv_port [8303], sv_bindaddr [every address], sv_map [dm1],\n"
		"  sv_max_clients [8], password [none], sv_rcon_password [none],\n"
		"  sv_register [1], sv_master_servers [built-in], ec_port and ec_password\n"
		"  [external console off], sv_acc_dir [accounts], sv_acc_save_interval [300 s],\n"
		"  sv_auto_demo_record [0], logfile [none], console_output_level [0].\n"
		"\n"
		"Files: storage.cfg (in the working directory or beside the program) lists\n"
		"the search path; without it the path is the per-user directory\n"
		"($XDG_DATA_HOME/Quorvan or ~/.local/share/Quorvan), the data directory and\n"
		"the working directory. The first entry is the save location: accounts,\n"
		"demos, masters.cfg and a relative logfile live there. Maps are\n"
		"maps/<sv_map>.map along the search path. The absolute paths are printed at\n"
		"start-up.\n"
		"\n"
		"SIGINT and SIGTERM (like the console command shutdown) drop every player\n"
		"with \"Server shutdown\", save the logged-in accounts and finish a running\n"
		"demo; a second signal ends the process at once.\n"
		"Exit status: 0 after a stop, 1 when the server could not start, 2 for a\n"
		"wrong option.\n",
		pProgram, pProgram);
}

int CCommandLine::Check(int argc, const char **argv, FPrintVersion pfnPrintVersion, FILE *pOut, FILE *pErr)
{
	// With argc 0, argv[0] is a null pointer, so a fixed name stands in for it.
	const char *pProgram = argc > 0 ? argv[0] : "quorvan_server";
	for(int i = 1; i < argc; i++)
	{
		const char *pArg = argv[i];
		if(string_compare(pArg, "-f") == 0)
		{
			// the file name may start with '-' too
			i++;
			// For "-f -x.cfg" the extra step above and the loop's own step pass both arguments, so
			// "-x.cfg" never reaches the option test.
			continue;
		}
		if(string_compare(pArg, "-h") == 0 || string_compare(pArg, "--help") == 0)
		{
			PrintUsage(pProgram, pOut);
			return 0;
		}
		if(string_compare(pArg, "--version") == 0)
		{
			pfnPrintVersion(pOut);
			return 0;
		}
		// Only the first character decides, so a console line must not begin with '-'; an empty
		// argument passes as a line.
		if(pArg[0] == '-' && string_compare(pArg, "-s") != 0 && string_compare(pArg, "--silent") != 0)
		{
			fprintf(pErr, "%s: unknown option '%s' (see --help)\n", pProgram, pArg);
			return EXIT_USAGE;
		}
	}
	return RUN;
}
