#pragma once
// Stacks of the process's threads: the current stack of each, and the stacks that created them.

#include <vector>

#include "hoststat/prof/pprof_format.h"

namespace px::prof::threads {

// The current stack of every thread that answers within a second.
std::vector<Stack> CurrentStacks();
// Turns the recording of creation stacks on or off. Off by default: unwinding at every thread
// start would page in the unwinder and its tables in an agent that never profiles.
void RecordCreations(bool on);
// The stacks that started threads while recording was on, with how many threads each started.
std::vector<StackCount> CreationStacks();

}  // namespace px::prof::threads
