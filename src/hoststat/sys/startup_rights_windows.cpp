// The start-up check of the agent's rights on Windows: an elevated administrator with the
// debug privilege.

#include "hoststat/sys/host_facts.h"

namespace px::sys {

void CheckStartupRights() { CheckStartupPrivileges(); }

}  // namespace px::sys
