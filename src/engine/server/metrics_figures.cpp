// Sorts durations into histogram buckets and reads the CPU time and resident memory of the process
// from the kernel.
#define QV_ASSERT_FILE "src/engine/server/metrics_figures"
#include "metrics_figures.h"

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

void CMetricsHistogram::Observe(double Seconds)
{
	int Bucket = 0;
	// A bound belongs to its own bucket: 0.02 stops at index 7, and 0.3 passes all 11 bounds and
	// lands in the extra bucket 11.
	while(Bucket < NUM_BOUNDS && Seconds > ms_aBounds[Bucket])
		Bucket++;
	m_aBuckets[Bucket]++;
	m_Sum += Seconds;
	m_Count++;
}

// The two sources are independent: when one fails, the other is still read.
bool CProcessFigures::Read()
{
	bool Ok = true;
	rusage Usage;
	if(getrusage(RUSAGE_SELF, &Usage) == 0)
	{
		m_CpuSeconds = (double)Usage.ru_utime.tv_sec + Usage.ru_utime.tv_usec / 1e6 +
			       (double)Usage.ru_stime.tv_sec + Usage.ru_stime.tv_usec / 1e6;
	}
	else
		Ok = false;

	// statm: total size and resident set, in pages
	FILE *pFile = fopen("/proc/self/statm", "r");
	long Pages = 0, Resident = 0;
	if(pFile && fscanf(pFile, "%ld %ld", &Pages, &Resident) == 2)
		m_ResidentBytes = (int64_t)Resident * sysconf(_SC_PAGESIZE);
	else
		Ok = false;
	if(pFile)
		fclose(pFile);
	return Ok;
}
