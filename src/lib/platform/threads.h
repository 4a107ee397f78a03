#pragma once
// Stacks of the process's threads, for profiles: the current stack of each, and the stacks
// that created them. Where the platform cannot tell (Windows), there are none.

#include <vector>

#include "platform/stack.h"

namespace px::platform {

// The current stack of every thread that answers within a second.
std::vector<Stack> CurrentThreadStacks();
// Turns the recording of creation stacks on or off. Off by default: unwinding at every thread
// start would page in the unwinder and its tables in an agent that never profiles.
void RecordThreadCreations(bool on);
// The stacks that started threads while recording was on, with how many threads each started.
std::vector<StackCount> ThreadCreationStacks();

}  // namespace px::platform
