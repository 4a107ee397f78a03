#include "testing/aggregator/local_streams.h"

namespace px::testing {

bool LocalStreamsSupported() { return false; }

}  // namespace px::testing
