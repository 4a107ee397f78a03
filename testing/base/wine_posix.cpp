/*
 * Always false here, as a POSIX build is no Windows program.
 */
#include "testing/base/wine.h"

namespace px::testing {

bool RunningUnderWine() { return false; }

}  // namespace px::testing
