#pragma once
// Counts every heap allocation of a benchmark program: linking px_bench_support replaces the
// global operator new, so each benchmark can report its allocations per operation.

#include <cstdint>

namespace px::bench {

// Allocations made by the program so far, over all threads.
std::uint64_t Allocations();

}  // namespace px::bench
