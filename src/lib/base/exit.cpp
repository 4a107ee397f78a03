/*
 * Flushes explicitly because std::_Exit may end the process with buffers unwritten.
 */
#include "base/exit.h"

#include <cstdio>
#include <cstdlib>

namespace px {

void Exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace px
