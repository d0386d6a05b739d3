/*
 * Keeps the settings in the global g_Config, along with a table that describes them, built by
 * including config_variables.h under macros that turn its entries into rows. Reset and
 * RestoreStrings walk the table to write defaults, and Save walks it to write settings.cfg. Init
 * has to come before Save, because it fetches the storage Save needs.
 */
#include "config.h"

#include <engine/storage.h>

CConfiguration g_Config;

// Rows hold the field's offset in CConfiguration, which lets the loops below reach a variable
// without naming it.
const CConfigVariableInfo g_aConfigVariables[NUM_CONFIG_VARIABLES] = {
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Desc) \
	{CConfigVariableInfo::TYPE_INT, #ScriptName, Flags, Desc, offsetof(CConfiguration, m_##Name), Def, Min, Max, "", 0},
#define MACRO_CONFIG_STR(Name, ScriptName, Len, Def, Flags, Desc) \
	{CConfigVariableInfo::TYPE_STR, #ScriptName, Flags, Desc, offsetof(CConfiguration, m_##Name), 0, 0, 0, Def, Len},
#include "config_variables.h"
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR
};

enum
{
	MAX_CONFIG_STR_SIZE = 1024, // no string variable holds more than one console statement
};
// A second pass over the same list: integer entries expand to nothing, string entries to a
// compile-time size check that Save's line buffer depends on.
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Desc)
#define MACRO_CONFIG_STR(Name, ScriptName, Len, Def, Flags, Desc) \
	static_assert(Len > 0 && Len <= MAX_CONFIG_STR_SIZE, #ScriptName " buffer size");
#include "config_variables.h"
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR

CConfig::CConfig()
{
	m_pStorage = nullptr;
	m_ConfigFile = nullptr;
	mem_zero(m_aCallbacks, sizeof(m_aCallbacks));
	m_NumCallbacks = 0;
}

void CConfig::Init()
{
	m_pStorage = Kernel() ? Kernel()->RequestInterface<IStorage>() : nullptr;
	Reset();
}

void CConfig::Reset()
{
	for(const CConfigVariableInfo &Var : g_aConfigVariables)
	{
		if(Var.m_Type == CConfigVariableInfo::TYPE_INT)
			*Var.IntField(&g_Config) = Var.m_IntDefault;
		else
			string_copy(Var.StrField(&g_Config), Var.m_pStrDefault, Var.m_StrSize);
	}
}

void CConfig::RestoreStrings()
{
	for(const CConfigVariableInfo &Var : g_aConfigVariables)
	{
		// Non-empty values are kept, and a string whose default is empty stays empty.
		if(Var.m_Type == CConfigVariableInfo::TYPE_STR && Var.m_pStrDefault[0] && !Var.StrField(&g_Config)[0])
			string_copy(Var.StrField(&g_Config), Var.m_pStrDefault, Var.m_StrSize);
	}
}

// Quotes a string value so that the console reads it back unchanged.
static void EscapeValue(char *pDst, int DstSize, const char *pSrc)
{
	int Used = 0;
	for(; *pSrc && Used < DstSize - 1; pSrc++)
	{
		if(*pSrc == '\\' || *pSrc == '"')
		{
			// The backslash and its character go in together or not at all. With DstSize 8 and
			// Used 6, a quote would take bytes 6 and 7, but 7 is for the terminator, so the value
			// ends there.
			if(Used + 2 > DstSize - 1)
				break;
			pDst[Used++] = '\\';
		}
		pDst[Used++] = *pSrc;
	}
	pDst[Used] = 0;
}

void CConfig::Save()
{
	if(!m_pStorage)
		return;
	m_ConfigFile = m_pStorage->OpenFile("settings.cfg", IOFLAG_WRITE, IStorage::TYPE_SAVE);
	if(!m_ConfigFile)
		return;

	// Every character may need an escape, so the line has room for twice the
	// largest string plus the name and the quotes.
	enum
	{
		MAX_SAVE_LINE = 2 * MAX_CONFIG_STR_SIZE,
	};
	char aEscaped[MAX_SAVE_LINE];
	char aLine[MAX_SAVE_LINE + 64];
	for(const CConfigVariableInfo &Var : g_aConfigVariables)
	{
		if(!(Var.m_Flags & CFGFLAG_SAVE))
			continue;
		if(Var.m_Type == CConfigVariableInfo::TYPE_INT)
			string_format(aLine, sizeof(aLine), "%s %i", Var.m_pName, *Var.IntField(&g_Config));
		else
		{
			EscapeValue(aEscaped, sizeof(aEscaped), Var.StrField(&g_Config));
			string_format(aLine, sizeof(aLine), "%s \"%s\"", Var.m_pName, aEscaped);
		}
		WriteLine(aLine);
	}

	// Runs while the file is still open, so callbacks can add their own lines through WriteLine.
	for(int i = 0; i < m_NumCallbacks; i++)
		m_aCallbacks[i].m_pfnFunc(this, m_aCallbacks[i].m_pUserData);

	file_close(m_ConfigFile);
	// Makes a WriteLine call outside Save do nothing instead of writing to a closed file.
	m_ConfigFile = nullptr;
}

void CConfig::RegisterCallback(SAVECALLBACKFUNC pfnFunc, void *pUserData)
{
	sys_assert(m_NumCallbacks < MAX_CALLBACKS, "too many config callbacks");
	m_aCallbacks[m_NumCallbacks].m_pfnFunc = pfnFunc;
	m_aCallbacks[m_NumCallbacks].m_pUserData = pUserData;
	m_NumCallbacks++;
}

void CConfig::WriteLine(const char *pLine)
{
	if(!m_ConfigFile)
		return;
	file_write(m_ConfigFile, pLine, string_length(pLine));
	file_write(m_ConfigFile, "\r\n", 2);
}

IConfig *CreateConfig() { return new CConfig; }
