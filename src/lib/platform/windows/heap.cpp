// The Windows runtime's heap decommits free pages on its own and has no per-thread arenas.

#include "platform/heap.h"

namespace px::platform {

void ConfigureForAgent() {}
bool ReturnFreePages() { return false; }

}  // namespace px::platform
