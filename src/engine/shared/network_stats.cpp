// Turns a drop or refusal reason into its label by indexing a fixed table with the enum value; a
// reason outside the enum asserts.
#define QV_ASSERT_FILE "src/engine/shared/network_stats"
#include "network_stats.h"

#include <base/system.h>

const char *CNetServerStats::DropReasonName(int Reason)
{
	// Entries must stay in enum order: DROP_NO_SLOT is 4 and picks "no_slot".
	static const char *const s_apNames[NUM_DROP_REASONS] = {"malformed", "banned", "server_full", "per_ip_limit", "no_slot"};
	sys_assert(Reason >= 0 && Reason < NUM_DROP_REASONS, "drop reason out of range");
	return s_apNames[Reason];
}

const char *CNetServerStats::ConnlessRefusedName(int Reason)
{
	static const char *const s_apNames[NUM_CONNLESS_REFUSED_REASONS] = {"banned", "budget"};
	sys_assert(Reason >= 0 && Reason < NUM_CONNLESS_REFUSED_REASONS, "refusal reason out of range");
	return s_apNames[Reason];
}
