// Windows tells no thread stacks here (profiling is not available on it).

#include "platform/threads.h"

namespace px::platform {

std::vector<Stack> CurrentThreadStacks() { return {}; }
void RecordThreadCreations(bool) {}
std::vector<StackCount> ThreadCreationStacks() { return {}; }

}  // namespace px::platform
