// Small fixtures shared by the engine core tests: a scratch directory, a
// working-directory switch and a capture of log lines.
#ifndef TESTS_ENGINE_SHARED_ENGINE_TEST_HELPERS_H
#define TESTS_ENGINE_SHARED_ENGINE_TEST_HELPERS_H

#include <base/system.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qvtest {

// A fresh directory under the system's temporary folder, removed with its
// contents at the end of the test.
class CTempDir
{
	std::string m_Path;

public:
	CTempDir()
	{
		std::string Pattern = (std::filesystem::temp_directory_path() / "qv_engine_XXXXXX").string();
		std::vector<char> aBuf(Pattern.begin(), Pattern.end());
		aBuf.push_back(0);
		const char *pPath = mkdtemp(aBuf.data());
		m_Path = pPath ? pPath : "";
	}
	~CTempDir()
	{
		std::error_code Error;
		if(!m_Path.empty())
			std::filesystem::remove_all(m_Path, Error);
	}
	CTempDir(const CTempDir &) = delete;
	CTempDir &operator=(const CTempDir &) = delete;

	const std::string &Path() const { return m_Path; }
	std::string operator/(const std::string &Name) const { return m_Path + "/" + Name; }
};

// Runs the test inside a directory and returns to the previous one after.
class CWorkingDir
{
	std::filesystem::path m_Previous;

public:
	explicit CWorkingDir(const std::string &Path) :
		m_Previous(std::filesystem::current_path())
	{
		std::filesystem::current_path(Path);
	}
	~CWorkingDir()
	{
		std::error_code Error;
		std::filesystem::current_path(m_Previous, Error);
	}
	CWorkingDir(const CWorkingDir &) = delete;
	CWorkingDir &operator=(const CWorkingDir &) = delete;
};

inline void WriteFile(const std::string &Path, const std::string &Content)
{
	const std::filesystem::path Parent = std::filesystem::path(Path).parent_path();
	if(!Parent.empty())
		std::filesystem::create_directories(Parent);
	std::ofstream File(Path, std::ios::binary | std::ios::trunc);
	File << Content;
}

inline std::string ReadFile(const std::string &Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// Collects every log line from the moment it is first used. Sinks are never
// removed, so one capture serves the whole test program; Clear() between
// checks. Lines carry the "[%08x][channel]: " prefix; Texts() strips it.
class CLogCapture
{
	static std::vector<std::string> &Lines()
	{
		static std::vector<std::string> s_Lines;
		return s_Lines;
	}
	static void Sink(const char *pLine) { Lines().emplace_back(pLine); }

public:
	CLogCapture()
	{
		static bool s_Installed = log_add_sink(Sink);
		(void)s_Installed;
		Clear();
	}
	void Clear() { Lines().clear(); }
	const std::vector<std::string> &All() const { return Lines(); }

	// "channel: text" for every line, without the time stamp.
	std::vector<std::string> Texts() const
	{
		std::vector<std::string> Result;
		for(const std::string &Line : Lines())
		{
			const size_t Open = Line.find('[', 1);
			const size_t Close = Line.find("]: ", Open);
			if(Open == std::string::npos || Close == std::string::npos)
				Result.push_back(Line);
			else
				Result.push_back(Line.substr(Open + 1, Close - Open - 1) + ": " + Line.substr(Close + 3));
		}
		return Result;
	}
	bool Contains(const std::string &ChannelAndText) const
	{
		for(const std::string &Text : Texts())
			if(Text == ChannelAndText)
				return true;
		return false;
	}
};

} // namespace qvtest

#endif
