// A PostgreSQL server of the tests' own: initdb and pg_ctl of the installed
// `postgresql` package in a temporary directory, listening only on a Unix
// socket in that directory (no TCP port to collide with), run as the
// unprivileged user "nobody" when the tests run as root. Start reports why
// it failed; Stop and the destructor end it and remove the directory.
#ifndef TESTS_SUPPORT_PG_SERVER_H
#define TESTS_SUPPORT_PG_SERVER_H

#include <cstdlib>
#include <libpq-fe.h>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

class CPgServer
{
public:
	CPgServer() = default;
	CPgServer(const CPgServer &) = delete;
	CPgServer &operator=(const CPgServer &) = delete;
	~CPgServer()
	{
		Stop();
		std::error_code Error;
		if(!m_Dir.empty())
			std::filesystem::remove_all(m_Dir, Error);
	}

	// Makes the cluster and starts it; false with Error() naming the reason.
	bool Start()
	{
		m_BinDir = FindBinDir();
		if(m_BinDir.empty())
			return Fail("no initdb under /usr/lib/postgresql/*/bin: install the package 'postgresql'");
		std::string Pattern = (std::filesystem::temp_directory_path() / "qv_pg_XXXXXX").string();
		if(!mkdtemp(Pattern.data()))
			return Fail("no temporary directory");
		m_Dir = Pattern;
		// The server refuses to run as root: the cluster belongs to nobody then.
		if(geteuid() == 0)
		{
			m_RunAs = "runuser -u nobody -- ";
			if(chown(m_Dir.c_str(), 65534, 65534) != 0)
				return Fail("cannot give the temporary directory to nobody");
		}
		chmod(m_Dir.c_str(), 0700);
		const std::string InitLog = m_Dir + "/initdb.log";
		if(Run(m_BinDir + "/initdb -D " + DataDir() + " -U qv --auth=trust -E UTF8 --no-sync", InitLog) != 0)
			return Fail("initdb failed: " + Tail(InitLog));
		return Resume();
	}

	// Starts the stopped server again on the same cluster.
	bool Resume()
	{
		const std::string Options = "-c listen_addresses='' -k " + m_Dir + " -p " + std::to_string(PORT) + " -c fsync=off";
		if(Run(m_BinDir + "/pg_ctl -D " + DataDir() + " -l " + m_Dir + "/server.log -w -t 60 -o \"" + Options + "\" start", m_Dir + "/pg_ctl.log") != 0)
			return Fail("pg_ctl start failed: " + Tail(m_Dir + "/pg_ctl.log") + " " + Tail(m_Dir + "/server.log"));
		m_Running = true;
		return true;
	}

	// Stops the server (fast: open connections are cut, as in an outage).
	void Stop()
	{
		if(!m_Running)
			return;
		Run(m_BinDir + "/pg_ctl -D " + DataDir() + " -m fast -w -t 60 stop", m_Dir + "/pg_ctl.log");
		m_Running = false;
	}

	// The connection string; the password is one the server never asks for
	// (trust), so tests can check that it is never logged.
	std::string ConnInfo() const { return "host=" + m_Dir + " port=" + std::to_string(PORT) + " dbname=postgres user=qv password=" + Secret(); }
	static const char *Secret() { return "qv-test-secret-7f3a"; }
	// The first value of a query run directly, "" when there is none.
	std::string Query(const std::string &Sql) const
	{
		PGconn *pConn = PQconnectdb(ConnInfo().c_str());
		std::string Value;
		PGresult *pResult = PQexec(pConn, Sql.c_str());
		if(PQresultStatus(pResult) == PGRES_TUPLES_OK && PQntuples(pResult) > 0)
			Value = PQgetvalue(pResult, 0, 0);
		PQclear(pResult);
		PQfinish(pConn);
		return Value;
	}
	const std::string &Error() const { return m_Error; }
	bool Running() const { return m_Running; }

private:
	enum
	{
		PORT = 5432, // names the socket file only; nothing listens on TCP
	};

	std::string m_BinDir;
	std::string m_Dir;
	std::string m_RunAs;
	std::string m_Error;
	bool m_Running = false;

	std::string DataDir() const { return m_Dir + "/data"; }

	bool Fail(const std::string &Why)
	{
		m_Error = Why;
		return false;
	}

	int Run(const std::string &Command, const std::string &Log) const
	{
		// The log must be writable by the user the command runs as.
		std::ofstream(Log).flush();
		if(!m_RunAs.empty() && chown(Log.c_str(), 65534, 65534) != 0)
			return -1;
		const std::string Line = m_RunAs + Command + " >> " + Log + " 2>&1";
		return std::system(Line.c_str());
	}

	static std::string Tail(const std::string &Path)
	{
		std::ifstream File(Path);
		std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
		return Text.size() > 400 ? Text.substr(Text.size() - 400) : Text;
	}

	static std::string FindBinDir()
	{
		glob_t Found;
		std::string Dir;
		if(glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &Found) == 0 && Found.gl_pathc > 0)
			Dir = std::filesystem::path(Found.gl_pathv[Found.gl_pathc - 1]).parent_path().string();
		globfree(&Found);
		return Dir;
	}
};

#endif
