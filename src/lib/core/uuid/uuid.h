#pragma once
// Random identifiers, such as the unique ID of every event sent to the API.

#include <cstddef>
#include <string>

namespace px::uuid {

// n bytes from the operating system's secure random source as 2n lower-case hex digits.
// A failing source is an unexpected failure (px::Panic): an identifier that is not random
// would not be unique.
std::string Rand(std::size_t n = 16);

}  // namespace px::uuid
