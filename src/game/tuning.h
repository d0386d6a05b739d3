// Physics and weapon tuning. Each parameter travels to the clients as an
// integer (value x 100, truncated), so the server keeps exactly that integer
// and every reader sees the value a client will decode.
#ifndef GAME_TUNING_H
#define GAME_TUNING_H

class CTuneParam
{
	int m_Value = 0;

public:
	void SetRaw(int Value) { m_Value = Value; }
	int GetRaw() const { return m_Value; }

	// Stores truncate(Value x 100), computed in float as the clients do.
	CTuneParam &operator=(float Value);
	operator float() const { return static_cast<float>(m_Value) / 100.0f; }

	bool operator==(const CTuneParam &Other) const = default;
};

class CTuneParams
{
public:
#define MACRO_TUNING_PARAM(Code, Name, Value) CTuneParam m_##Code;
#include "tuning_params.h"
#undef MACRO_TUNING_PARAM

	// Number of parameters; derived from the table so it cannot drift.
	static constexpr int NUM_PARAMS = 0
#define MACRO_TUNING_PARAM(Code, Name, Value) +1
#include "tuning_params.h"
#undef MACRO_TUNING_PARAM
		;

	CTuneParams();

	static constexpr int Num() { return NUM_PARAMS; }
	// Console name of a parameter, or nullptr outside 0..Num()-1.
	static const char *Name(int Index);

	bool Set(int Index, float Value);
	bool Get(int Index, float *pValue) const;
	// Exact, case-sensitive names.
	bool Set(const char *pName, float Value);
	bool Get(const char *pName, float *pValue) const;

	// The stored integer of a parameter (0 outside the range), for the tuning message.
	int RawValue(int Index) const;

	bool operator==(const CTuneParams &Other) const = default;

private:
	static int FindIndex(const char *pName);
	CTuneParam *Param(int Index);
	const CTuneParam *Param(int Index) const;
};

static_assert(CTuneParams::NUM_PARAMS == 34, "the tuning message carries 34 values");
static_assert(sizeof(CTuneParams) == CTuneParams::NUM_PARAMS * sizeof(int), "tuning is a plain array of ints");

#endif
