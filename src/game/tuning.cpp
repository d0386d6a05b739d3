/*
 * Implements tuning parameters that are stored as integers of value x 100 and can be reached by
 * index or name. The parameter list is included several times with different macros, giving the
 * member table, the name table and the defaults in the same order. Access by name goes through
 * FindIndex, then Param, which does the range check for Set, Get and RawValue.
 */
#include "tuning.h"

#include <base/math.h>
#include <base/system.h>

CTuneParam &CTuneParam::operator=(float Value)
{
	// Digits past the second decimal are lost: 0.125 becomes 12.5, is stored as 12 and reads back
	// as 0.12.
	const float Scaled = Value * 100.0f;
	m_Value = truncate_to_int(Scaled);
	return *this;
}

namespace {

using TTuneMember = CTuneParam CTuneParams::*;

// Entry i here and entry i of s_apNames must describe the same parameter.
constexpr TTuneMember s_apMembers[] = {
#define MACRO_TUNING_PARAM(Code, Name, Value) &CTuneParams::m_##Code,
#include "tuning_params.h"
#undef MACRO_TUNING_PARAM
};

constexpr const char *s_apNames[] = {
#define MACRO_TUNING_PARAM(Code, Name, Value) #Name,
#include "tuning_params.h"
#undef MACRO_TUNING_PARAM
};

static_assert(sizeof(s_apMembers) / sizeof(s_apMembers[0]) == CTuneParams::NUM_PARAMS);
static_assert(sizeof(s_apNames) / sizeof(s_apNames[0]) == CTuneParams::NUM_PARAMS);

} // namespace

CTuneParams::CTuneParams()
{
#define MACRO_TUNING_PARAM(Code, Name, Value) m_##Code = (Value);
#include "tuning_params.h"
#undef MACRO_TUNING_PARAM
}

const char *CTuneParams::Name(int Index)
{
	if(Index < 0 || Index >= NUM_PARAMS)
		return nullptr;
	return s_apNames[Index];
}

CTuneParam *CTuneParams::Param(int Index)
{
	if(Index < 0 || Index >= NUM_PARAMS)
		return nullptr;
	return &(this->*s_apMembers[Index]);
}

const CTuneParam *CTuneParams::Param(int Index) const
{
	if(Index < 0 || Index >= NUM_PARAMS)
		return nullptr;
	return &(this->*s_apMembers[Index]);
}

int CTuneParams::FindIndex(const char *pName)
{
	if(!pName)
		return -1;
	for(int i = 0; i < NUM_PARAMS; i++)
		if(string_compare(pName, s_apNames[i]) == 0)
			return i;
	return -1;
}

bool CTuneParams::Set(int Index, float Value)
{
	CTuneParam *pParam = Param(Index);
	if(!pParam)
		return false;
	*pParam = Value;
	return true;
}

bool CTuneParams::Get(int Index, float *pValue) const
{
	const CTuneParam *pParam = Param(Index);
	if(!pParam)
		return false;
	*pValue = *pParam;
	return true;
}

bool CTuneParams::Set(const char *pName, float Value)
{
	// An unknown or null name becomes index -1, which Param rejects, so the result is false.
	return Set(FindIndex(pName), Value);
}

bool CTuneParams::Get(const char *pName, float *pValue) const
{
	return Get(FindIndex(pName), pValue);
}

int CTuneParams::RawValue(int Index) const
{
	const CTuneParam *pParam = Param(Index);
	return pParam ? pParam->GetRaw() : 0;
}
