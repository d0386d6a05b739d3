#include <base/system.h>

int main(int argc, const char **argv)
{
	(void)argc;
	(void)argv;
	log_to_stdout();
	log_msg("server", "starting...");
	return 0;
}
