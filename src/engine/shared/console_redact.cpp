#include "console_redact.h"

#include <base/system.h>

static const char *const s_apSecretSettings[] = {"password", "sv_rcon_password", "sv_rcon_mod_password", "ec_password", "sv_acc_db"};

static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True when the statement starting at p begins with a password setting's name.
static bool NamesSecret(const char *p)
{
	p = string_skip_whitespace(p);
	if(*p == '"')
		p++;
	for(const char *pName : s_apSecretSettings)
	{
		const int Len = string_length(pName);
		if(string_compare_n(p, pName, Len) == 0 && (p[Len] == 0 || IsBlank(p[Len]) || p[Len] == '"' || p[Len] == ';'))
			return true;
	}
	return false;
}

void console_redact_conninfo(const char *pConnInfo, char *pOut, int OutSize)
{
	if(OutSize <= 0)
		return;
	pOut[0] = 0;
	const char *p = pConnInfo;
	while(*p)
	{
		// key = value, the value bare or in single quotes with backslash escapes
		const char *pKey = p;
		while(*p && *p != '=')
			p++;
		const char *pKeyEnd = p;
		while(pKeyEnd > pKey && IsBlank(pKeyEnd[-1]))
			pKeyEnd--;
		const char *pKeyStart = string_skip_whitespace(pKey);
		const bool Secret = pKeyEnd - pKeyStart == 8 && string_compare_n(pKeyStart, "password", 8) == 0;
		if(*p == '=')
			p++;
		while(IsBlank(*p))
			p++;
		const char *pValue = p;
		if(*p == '\'')
		{
			for(p++; *p && *p != '\''; p++)
				if(*p == '\\' && p[1])
					p++;
			if(*p)
				p++;
		}
		else
			while(*p && !IsBlank(*p))
				p++;
		char aPart[1024];
		const int KeyLength = (int)(pValue - pKey) + 1;
		string_copy(aPart, pKey, KeyLength < (int)sizeof(aPart) ? KeyLength : (int)sizeof(aPart));
		string_append(pOut, aPart, OutSize);
		if(Secret)
			string_append(pOut, "***", OutSize);
		else
		{
			const int ValueLength = (int)(p - pValue) + 1;
			string_copy(aPart, pValue, ValueLength < (int)sizeof(aPart) ? ValueLength : (int)sizeof(aPart));
			string_append(pOut, aPart, OutSize);
		}
	}
}

void console_redact_secrets(const char *pLine, char *pOut, int OutSize)
{
	if(OutSize <= 0)
		return;
	// Statements start at the beginning and behind every ';'. Quotes are not
	// followed: masking too much of a logged line is harmless.
	const char *pStatement = pLine;
	while(true)
	{
		if(NamesSecret(pStatement))
		{
			const int Keep = (int)(pStatement - pLine);
			string_copy(pOut, pLine, Keep + 1 < OutSize ? Keep + 1 : OutSize);
			string_append(pOut, Keep ? " ***" : "***", OutSize);
			return;
		}
		const char *pNext = pStatement;
		while(*pNext && *pNext != ';')
			pNext++;
		if(!*pNext)
			break;
		pStatement = pNext + 1;
	}
	string_copy(pOut, pLine, OutSize);
}
