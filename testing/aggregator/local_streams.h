#pragma once
// Whether the aggregator clients offer local stream sockets on this system.

namespace px::testing {

// True on POSIX; false on Windows, where a local path is refused as not supported.
bool LocalStreamsSupported();

}  // namespace px::testing
