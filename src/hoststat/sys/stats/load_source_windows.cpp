// Windows gives the load-average and CPU-frequency rows nothing to measure.
#include "hoststat/sys/stats/load.h"

namespace px::sys::stats {

LoadSource PlatformLoadSource(const std::string&) { return LoadSource{}; }

}  // namespace px::sys::stats
