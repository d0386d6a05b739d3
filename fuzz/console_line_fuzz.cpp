// Console statements from configuration files, the command line and the
// remote and external consoles: every line must parse without overrun.
#include <cstddef>
#include <cstdint>
#include <string>

#include <engine/shared/config.h>
#include <engine/shared/console.h>

static void Ignore(IConsole::IResult *pResult, void *pUser)
{
	(void)pUser;
	for(int i = 0; i < pResult->NumArguments(); i++)
		(void)pResult->GetInteger(i);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t Size)
{
	static CConsole *s_pConsole = [] {
		CConsole *pConsole = new CConsole(CFGFLAG_SERVER);
		pConsole->Register("f_args", "s?ifr", CFGFLAG_SERVER, Ignore, nullptr, "");
		pConsole->Register("f_store", "?r", CFGFLAG_SERVER | CFGFLAG_STORE, Ignore, nullptr, "");
		pConsole->Register("+f_stroke", "?i", CFGFLAG_SERVER, Ignore, nullptr, "");
		return pConsole;
	}();
	static CConfig s_Config;

	// Each input line is one console line, as a file would feed them.
	const std::string Input(reinterpret_cast<const char *>(pData), Size);
	size_t Start = 0;
	while(Start <= Input.size())
	{
		size_t End = Input.find('\n', Start);
		if(End == std::string::npos)
			End = Input.size();
		const std::string Line = Input.substr(Start, End - Start);
		s_pConsole->LineIsValid(Line.c_str());
		s_pConsole->ExecuteLine(Line.c_str());
		Start = End + 1;
	}
	s_pConsole->StoreCommands(false);
	s_pConsole->StoreCommands(true);
	s_pConsole->SetAccessLevel(Size % 2);
	s_Config.Reset();
	return 0;
}
