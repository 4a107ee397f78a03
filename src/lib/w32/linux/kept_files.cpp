#include "w32/linux/kept_files.h"

#include <algorithm>

namespace px::w32::proc {

std::size_t KeptFileLimit(std::size_t memoryBudget, std::size_t openFileLimit) {
  const std::size_t files = memoryBudget / kKernelBytesPerKeptFile;
  return openFileLimit == 0 ? files : std::min(files, openFileLimit / 2);
}

std::size_t FilesToKeep(const KeptFiles& kept, std::size_t holds, std::size_t wants) {
  if (wants == 0) return 0;
  if (holds == 0 && kept.first + kept.more >= kept.limit) return 0;
  // Past one file for every process the table knows of (as far as the limit goes), the rest of
  // the limit is room for more files; what the other processes hold of it is not free.
  const std::size_t room = kept.limit - std::min(kept.processes, kept.limit);
  const std::size_t own = holds > 1 ? holds - 1 : 0;
  const std::size_t others = kept.more > own ? kept.more - own : 0;
  const std::size_t free = room > others ? room - others : 0;
  return 1 + std::min(wants - 1, free);
}

}  // namespace px::w32::proc
