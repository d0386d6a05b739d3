// A scratch directory for a fuzz target that needs files: /tmp/<prefix><pid>.
// It goes at a normal exit; a run that was killed leaves it behind, so the
// next run first removes those whose process is gone.
#ifndef FUZZ_FUZZ_SCRATCH_H
#define FUZZ_FUZZ_SCRATCH_H

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <signal.h>
#include <unistd.h>

inline std::string &FuzzScratchPath()
{
	static std::string s_Path;
	return s_Path;
}

inline void FuzzRemoveScratch()
{
	std::error_code Error;
	if(!FuzzScratchPath().empty())
		std::filesystem::remove_all(FuzzScratchPath(), Error);
}

// Empty on failure.
inline std::string FuzzScratchDir(const char *pPrefix)
{
	namespace fs = std::filesystem;
	const std::string Prefix = pPrefix;
	std::error_code Error;
	for(const auto &Entry : fs::directory_iterator("/tmp", Error))
	{
		const std::string Name = Entry.path().filename().string();
		if(Name.compare(0, Prefix.size(), Prefix) != 0 || Name.size() == Prefix.size())
			continue;
		const std::string Pid = Name.substr(Prefix.size());
		if(Pid.find_first_not_of("0123456789") != std::string::npos)
			continue;
		if(kill((pid_t)std::stol(Pid), 0) != 0 && errno == ESRCH)
			fs::remove_all(Entry.path(), Error);
	}
	const std::string Dir = "/tmp/" + Prefix + std::to_string(getpid());
	fs::remove_all(Dir, Error);
	if(!fs::create_directory(Dir, Error))
		return "";
	FuzzScratchPath() = Dir;
	atexit(FuzzRemoveScratch);
	return Dir;
}

#endif
