#pragma once
// Values fixed in the program.

namespace px::options {

inline constexpr char kAgentName[] = "px-hoststat";
inline constexpr char kVersion[] = "1.7.919";
// The build description; its last word would be the build identifier. Empty in this build.
inline constexpr char kBuildDescription[] = "";

}  // namespace px::options
