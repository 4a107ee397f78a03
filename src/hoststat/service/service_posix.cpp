#include "hoststat/service/service.h"

namespace px::service {

// No service manager here: the options parser refuses the Windows commands as unknown options.
void HandleServiceCommand(int, char**) {}

void Run(const std::function<void()>& agent) { agent(); }

}  // namespace px::service
