// Moves accounts between a folder of 160-byte account files and the
// PostgreSQL database of a server network.
//
//   account_db import DIR [--dry-run] [--prefix PREFIX]
//   account_db export DIR [--dry-run] [--prefix PREFIX]
//
// The connection string comes from the environment variable QV_ACC_DB (a
// command line would show its password to every user of the machine);
// libpq's own PGPASSWORD and ~/.pgpass work as well. Import takes every
// "<prefix>_<name>.acc" of exactly 160 bytes and leaves accounts that already
// exist in the database alone; export writes every database record back as
// such a file, byte for byte what was imported. Both print a summary; with
// --dry-run nothing is written. Exit code 0 on success, 1 on errors, 2 on
// wrong usage.
#include <base/system.h>
#include <game/server/blockmode/account.h>
#include <game/server/blockmode/pg_account_store.h>

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
constexpr const char *DEFAULT_PREFIX = "6312bb7b8935fb29"; // the server's account data version
constexpr const char *FILE_ENDING = ".acc";

struct COptions
{
	std::string m_Mode;
	std::string m_Dir;
	std::string m_Prefix = DEFAULT_PREFIX;
	bool m_DryRun = false;
	bool m_NoTable = false; // dry run on a database without the schema yet
};

int Usage()
{
	fprintf(stderr, "usage: account_db import|export DIR [--dry-run] [--prefix PREFIX]\n"
			"the connection string is read from QV_ACC_DB\n");
	return 2;
}

bool ReadWhole(const std::string &Path, std::vector<unsigned char> *pOut)
{
	FILE *pFile = fopen(Path.c_str(), "rb");
	if(!pFile)
		return false;
	unsigned char aBuf[CAccount::FILE_SIZE + 1];
	const size_t Got = fread(aBuf, 1, sizeof(aBuf), pFile);
	fclose(pFile);
	pOut->assign(aBuf, aBuf + Got);
	return true;
}

bool WriteWhole(const std::string &Path, const unsigned char *pData, size_t Size)
{
	const std::string Temp = Path + ".tmp";
	FILE *pFile = fopen(Temp.c_str(), "wb");
	if(!pFile)
		return false;
	bool Ok = fwrite(pData, 1, Size, pFile) == Size;
	Ok = fclose(pFile) == 0 && Ok;
	Ok = Ok && rename(Temp.c_str(), Path.c_str()) == 0;
	if(!Ok)
		remove(Temp.c_str());
	return Ok;
}

double RecordScore(const unsigned char *pRecord)
{
	CAccount Account("");
	Account.Decode(pRecord);
	const double Score = Account.Score();
	return Score == Score ? Score : 0.0;
}

int Import(PGconn *pConn, const COptions &Options)
{
	struct CFound
	{
		std::vector<std::string> m_vNames;
		std::vector<std::string> m_vPaths;
		int m_NotAccounts = 0;
		const COptions *m_pOptions;
	} Found;
	Found.m_pOptions = &Options;
	dir_list(
		Options.m_Dir.c_str(),
		[](const char *pName, int IsDir, int, void *pUser) {
			CFound *pFound = static_cast<CFound *>(pUser);
			const std::string Name = pName;
			const std::string Head = pFound->m_pOptions->m_Prefix + "_";
			if(IsDir || Name == "." || Name == "..")
				return 0;
			if(Name.rfind(Head, 0) != 0 || Name.size() <= Head.size() + 4 || Name.compare(Name.size() - 4, 4, FILE_ENDING) != 0 ||
				Name.size() - Head.size() - 4 > CAccount::MAX_NAME_LENGTH)
			{
				pFound->m_NotAccounts++;
				return 0;
			}
			pFound->m_vNames.push_back(Name.substr(Head.size(), Name.size() - Head.size() - 4));
			pFound->m_vPaths.push_back(pFound->m_pOptions->m_Dir + "/" + Name);
			return 0;
		},
		0, &Found);

	int Imported = 0, Existing = 0, Damaged = 0, Failed = 0;
	for(size_t i = 0; i < Found.m_vNames.size(); i++)
	{
		std::vector<unsigned char> vData;
		if(!ReadWhole(Found.m_vPaths[i], &vData) || vData.size() != CAccount::FILE_SIZE)
		{
			printf("skipped %s: not a 160-byte account file\n", Found.m_vPaths[i].c_str());
			Damaged++;
			continue;
		}
		const char *pName = Found.m_vNames[i].c_str();
		if(Options.m_DryRun && Options.m_NoTable)
		{
			Imported++;
			continue;
		}
		if(Options.m_DryRun)
		{
			const char *apValues[] = {pName};
			PGresult *pResult = PQexecParams(pConn, "SELECT 1 FROM qv_accounts WHERE name = $1", 1, nullptr, apValues, nullptr, nullptr, 0);
			if(PQresultStatus(pResult) != PGRES_TUPLES_OK)
				Failed++;
			else if(PQntuples(pResult) > 0)
				Existing++;
			else
				Imported++;
			PQclear(pResult);
			continue;
		}
		char aScore[64];
		string_format(aScore, sizeof(aScore), "%.17g", RecordScore(vData.data()));
		const char *apValues[] = {pName, (const char *)vData.data(), aScore};
		const int aLengths[] = {0, CAccount::FILE_SIZE, 0};
		const int aFormats[] = {0, 1, 0};
		PGresult *pResult = PQexecParams(pConn, "INSERT INTO qv_accounts (name, record, score) VALUES ($1, $2, $3) ON CONFLICT (name) DO NOTHING", 3,
			nullptr, apValues, aLengths, aFormats, 0);
		if(PQresultStatus(pResult) != PGRES_COMMAND_OK)
		{
			printf("failed %s: %s", pName, PQresultErrorMessage(pResult));
			Failed++;
		}
		else if(atoi(PQcmdTuples(pResult)) == 1)
			Imported++;
		else
			Existing++;
		PQclear(pResult);
	}
	printf("%s%d imported, %d already in the database (left alone), %d damaged files, %d other files, %d failed\n", Options.m_DryRun ? "dry run: " : "", Imported,
		Existing, Damaged, Found.m_NotAccounts, Failed);
	return Failed || Damaged ? 1 : 0;
}

int Export(PGconn *pConn, const COptions &Options)
{
	if(Options.m_NoTable)
	{
		printf("dry run: no accounts in the database yet\n");
		return 0;
	}
	PGresult *pResult = PQexecParams(pConn, "SELECT name, record FROM qv_accounts ORDER BY name", 0, nullptr, nullptr, nullptr, nullptr, 1);
	if(PQresultStatus(pResult) != PGRES_TUPLES_OK)
	{
		fprintf(stderr, "cannot read the accounts: %s", PQresultErrorMessage(pResult));
		PQclear(pResult);
		return 1;
	}
	if(!Options.m_DryRun)
		dir_create(Options.m_Dir.c_str());
	int Written = 0, Unchanged = 0, Refused = 0, Failed = 0;
	for(int i = 0; i < PQntuples(pResult); i++)
	{
		const std::string Name(PQgetvalue(pResult, i, 0), PQgetlength(pResult, i, 0));
		const unsigned char *pRecord = (const unsigned char *)PQgetvalue(pResult, i, 1);
		// A name becomes part of a path: one that could leave the folder, or
		// one no server would find, is not written.
		if(Name.empty() || Name.size() > CAccount::MAX_NAME_LENGTH || Name.find_first_of("/\\") != std::string::npos ||
			PQgetlength(pResult, i, 1) != CAccount::FILE_SIZE)
		{
			printf("skipped \"%s\": not a name or record an account file can hold\n", Name.c_str());
			Refused++;
			continue;
		}
		const std::string Path = Options.m_Dir + "/" + Options.m_Prefix + "_" + Name + FILE_ENDING;
		std::vector<unsigned char> vOld;
		if(ReadWhole(Path, &vOld) && vOld.size() == CAccount::FILE_SIZE && mem_compare(vOld.data(), pRecord, CAccount::FILE_SIZE) == 0)
		{
			Unchanged++;
			continue;
		}
		if(Options.m_DryRun || WriteWhole(Path, pRecord, CAccount::FILE_SIZE))
			Written++;
		else
		{
			printf("failed to write %s\n", Path.c_str());
			Failed++;
		}
	}
	PQclear(pResult);
	printf("%s%d written, %d unchanged, %d skipped, %d failed\n", Options.m_DryRun ? "dry run: " : "", Written, Unchanged, Refused, Failed);
	return Failed || Refused ? 1 : 0;
}
} // namespace

int main(int argc, char **argv)
{
	COptions Options;
	for(int i = 1; i < argc; i++)
	{
		const std::string Arg = argv[i];
		if(Arg == "--dry-run")
			Options.m_DryRun = true;
		else if(Arg == "--prefix" && i + 1 < argc)
			Options.m_Prefix = argv[++i];
		else if(Options.m_Mode.empty())
			Options.m_Mode = Arg;
		else if(Options.m_Dir.empty())
			Options.m_Dir = Arg;
		else
			return Usage();
	}
	if((Options.m_Mode != "import" && Options.m_Mode != "export") || Options.m_Dir.empty())
		return Usage();
	const char *pConnInfo = getenv("QV_ACC_DB");
	if(!pConnInfo || !pConnInfo[0])
	{
		fprintf(stderr, "set QV_ACC_DB to the connection string of the account database\n");
		return 2;
	}
	PGconn *pConn = PQconnectdb(pConnInfo);
	if(PQstatus(pConn) != CONNECTION_OK)
	{
		fprintf(stderr, "cannot connect to the account database: %s", PQerrorMessage(pConn));
		PQfinish(pConn);
		return 1;
	}
	char aError[256];
	if(Options.m_DryRun)
	{
		// A dry run writes nothing, not even the schema.
		PGresult *pResult = PQexec(pConn, "SELECT to_regclass('qv_accounts') IS NULL");
		Options.m_NoTable = PQresultStatus(pResult) == PGRES_TUPLES_OK && PQgetvalue(pResult, 0, 0)[0] == 't';
		PQclear(pResult);
	}
	if(!Options.m_NoTable && !PgEnsureAccountSchema(pConn, aError, sizeof(aError)))
	{
		fprintf(stderr, "%s\n", aError);
		PQfinish(pConn);
		return 1;
	}
	const int Result = Options.m_Mode == "import" ? Import(pConn, Options) : Export(pConn, Options);
	PQfinish(pConn);
	return Result;
}
