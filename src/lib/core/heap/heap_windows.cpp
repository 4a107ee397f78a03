// The Windows runtime's heap decommits free pages on its own and has no per-thread arenas.

#include "core/heap/heap.h"

namespace px::heap {

void ConfigureForAgent() {}
bool ReturnFreePages() { return false; }

}  // namespace px::heap
