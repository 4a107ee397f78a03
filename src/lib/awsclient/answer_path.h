#pragma once
// Where a reader of an answer stands: the names of the open elements (XML) or keys (JSON,
// "" for an array's item), the root first.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace px::awsclient {

// Whether the open elements are exactly `names`, the root first.
inline bool PathIs(const std::vector<std::string>& path, std::initializer_list<const char*> names) {
  if (path.size() != names.size()) return false;
  std::size_t i = 0;
  for (const char* n : names) {
    if (path[i++] != n) return false;
  }
  return true;
}

}  // namespace px::awsclient
