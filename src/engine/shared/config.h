// The process-wide configuration record and the implementation of IConfig.
#ifndef ENGINE_SHARED_CONFIG_H
#define ENGINE_SHARED_CONFIG_H

#include <cstddef>

#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/storage.h>

// One field per variable of config_variables.h, in table order: integers are
// 32-bit signed, strings zero-terminated arrays of their buffer size.
struct CConfiguration
{
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Desc) int m_##Name;
#define MACRO_CONFIG_STR(Name, ScriptName, Len, Def, Flags, Desc) char m_##Name[Len];
#include "config_variables.h"
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR
};

extern CConfiguration g_Config;

// Number of variables in the table, client-side ones included.
constexpr int NUM_CONFIG_VARIABLES = 0
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Desc) +1
#define MACRO_CONFIG_STR(Name, ScriptName, Len, Def, Flags, Desc) +1
#include "config_variables.h"
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR
	;

// Description of one variable, generated from the table; the console, Reset,
// RestoreStrings and Save all work from this list.
struct CConfigVariableInfo
{
	enum
	{
		TYPE_INT,
		TYPE_STR,
	};
	int m_Type;
	const char *m_pName;
	int m_Flags;
	const char *m_pHelp;
	size_t m_Offset; // of the field in CConfiguration
	int m_IntDefault;
	int m_Min;
	int m_Max;
	const char *m_pStrDefault;
	int m_StrSize; // buffer size, terminator included

	int *IntField(CConfiguration *pConfig) const { return reinterpret_cast<int *>(reinterpret_cast<char *>(pConfig) + m_Offset); }
	char *StrField(CConfiguration *pConfig) const { return reinterpret_cast<char *>(pConfig) + m_Offset; }
};

extern const CConfigVariableInfo g_aConfigVariables[NUM_CONFIG_VARIABLES];

class CConfig : public IConfig
{
public:
	enum
	{
		MAX_CALLBACKS = 16, // components that add lines to the settings file
	};

	CConfig();

	void Init() override;
	void Reset() override;
	void RestoreStrings() override;
	void Save() override;
	void RegisterCallback(SAVECALLBACKFUNC pfnFunc, void *pUserData) override;
	void WriteLine(const char *pLine) override;

private:
	struct CCallback
	{
		SAVECALLBACKFUNC m_pfnFunc;
		void *m_pUserData;
	};

	IStorage *m_pStorage;
	IOHANDLE m_ConfigFile;
	CCallback m_aCallbacks[MAX_CALLBACKS];
	int m_NumCallbacks;
};

#endif
