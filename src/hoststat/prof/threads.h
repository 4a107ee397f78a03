#pragma once
// Stacks of the process's threads: the current stack of each, and the stacks that created them.

#include <vector>

#include "hoststat/prof/pprof_format.h"

namespace px::prof::threads {

// The current stack of every thread that answers within a second.
std::vector<Stack> CurrentStacks();
// The stacks that started threads, with how many threads each started.
std::vector<StackCount> CreationStacks();

}  // namespace px::prof::threads
