#pragma once
// Values fixed in the program; the version (kVersion) comes from the build.

#include "hoststat/options/version.h"

namespace px::options {

inline constexpr char kAgentName[] = "px-hoststat";
// The build description; its last word would be the build identifier. Empty in this build.
inline constexpr char kBuildDescription[] = "";

}  // namespace px::options
