#pragma once
// What a test may need to know of the system it runs on.

namespace px::testing {

// True when the program is a Windows program running under Wine rather than on Windows.
// Wine lacks some functions (reading a performance counter array ends the process), so tests
// of those skip there. False on every other system.
bool RunningUnderWine();

}  // namespace px::testing
