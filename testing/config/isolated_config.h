#pragma once
// A Config cut off from the process for tests: it reads no environment, writes its usage texts
// into a stream the test reads, and an exit it asks for returns instead of ending the test.

#include <ostream>
#include <string>
#include <vector>

#include "config/config.h"

namespace px::testing {

inline void Isolate(config::Config& c, std::ostream& out) {
  c.Environment = std::vector<std::string>{};
  c.Stdout = &out;
  c.ExitProcess = [](int) {};
}

}  // namespace px::testing
