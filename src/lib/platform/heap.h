#pragma once
// The allocator's settings for a long-running agent: two dozen threads that each wake once a
// second, allocate a little and sleep. Left to its defaults, glibc's malloc gives busy threads
// arenas of their own and raises its large-block threshold after a spike, and both keep the
// pages of a passing peak (a burst of processes or connection rows) for the life of the
// process.

namespace px::platform {

// Called once, before any other thread starts: one shared arena, and large blocks always
// mapped on their own so that they go back to the system when freed.
void ConfigureForAgent();

// Hands the free pages inside the heap back to the system; called now and then, away from
// the hot paths (it walks every free list). Returns whether the allocator released any.
bool ReturnFreePages();

}  // namespace px::platform
