#pragma once
// Mounts the operator leaves out of the disk-space collector (a program's scratch tmpfs, a
// backup volume that is full by design): a regular expression searched in each mount point as
// the system lists it (C:\ on Windows, /run/user/1000 on Linux). Anchor it (^/run/) to match
// whole paths only. No pattern leaves nothing out.

#include <memory>
#include <regex>
#include <string>

namespace px::sys::stats {

class MountFilter {
 public:
  MountFilter() = default;
  explicit MountFilter(std::shared_ptr<const std::regex> pattern) : pattern_(std::move(pattern)) {}
  bool Ignores(const std::string& mountPoint) const {
    return pattern_ && std::regex_search(mountPoint, *pattern_);
  }

 private:
  std::shared_ptr<const std::regex> pattern_;
};

}  // namespace px::sys::stats
