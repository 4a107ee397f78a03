#include "platform/service.h"

namespace px::platform {

// No service manager here: the options parser refuses the Windows commands as unknown options.
void HandleServiceCommand(const ServiceIdentity&) {}

void RunAsService(const ServiceIdentity&, const std::function<void()>& program) { program(); }

}  // namespace px::platform
