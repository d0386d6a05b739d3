// Demo inspector: reads a recorded demo back the way a player would and
// refuses a damaged one.
//
//   demo_check [-v] <file.demo>
//
// Checks the header, the embedded map against the header's size and CRC,
// then decodes every chunk: tick markers, full snapshots, snapshot deltas
// applied to the previous snapshot, and messages by name. The snapshots the
// server sent to its clients are recorded among the messages with the CRC of
// each; they are rebuilt from their parts and deltas and every CRC is checked.
// A demo that holds such snapshots but could check none of them (their bases
// were sent before the recording began) is refused.
// With -v every chunk is listed. Exit code 0 for a sound demo, 1 for a
// damaged one (with the reason on standard error), 2 for wrong usage.
#include <base/system.h>
#include <netclient/demo_reader.h>
#include <engine/shared/network.h>

#include <cstdio>
#include <memory>

namespace {

void LogToStderr(const char *pLine)
{
	fprintf(stderr, "%s\n", pLine);
}

int Usage()
{
	fprintf(stderr, "usage: demo_check [-v] <file.demo>\n");
	return 2;
}

} // namespace

int main(int argc, const char **argv)
{
	log_add_sink(LogToStderr);
	bool Verbose = false;
	const char *pPath = nullptr;
	for(int i = 1; i < argc; i++)
	{
		if(string_compare(argv[i], "-v") == 0)
			Verbose = true;
		else if(!pPath)
			pPath = argv[i];
		else
			return Usage();
	}
	if(!pPath)
		return Usage();

	CNetworkBase::Init();
	std::unique_ptr<CDemoReader> pInspector = std::make_unique<CDemoReader>(Verbose, stdout);
	if(!pInspector->Load(pPath))
	{
		fprintf(stderr, "demo_check: cannot read '%s'\n", pPath);
		return 1;
	}
	if(!pInspector->Inspect())
	{
		fprintf(stderr, "demo_check: '%s' is damaged: %s\n", pPath, pInspector->Error().c_str());
		return 1;
	}
	printf("ok: checked %d of %d snapshot CRCs\n", pInspector->ClientCrcsChecked(), pInspector->ClientSnapshots());
	return 0;
}
