// A broken invariant in a fuzz target must stop the run loudly, with or
// without libFuzzer and with or without sanitizers, so the input is kept.
#ifndef FUZZ_FUZZ_CHECK_H
#define FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(Cond) \
	do \
	{ \
		if(!(Cond)) \
		{ \
			fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #Cond); \
			abort(); \
		} \
	} while(0)

// Reads every byte so the sanitizers see a range that is not really there.
inline unsigned FuzzTouch(const void *pData, int Size)
{
	const unsigned char *p = static_cast<const unsigned char *>(pData);
	unsigned Sum = 0;
	for(int i = 0; i < Size; i++)
		Sum += p[i];
	return Sum;
}

#endif
