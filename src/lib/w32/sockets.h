#pragma once
// Windows sockets need a start-up in each process before the first socket call. A header of
// its own, so that socket code that includes the platform's headers need not take the whole
// call layer (whose names the platform's macros rename).

namespace px::w32 {

// Starts the platform's sockets once per process; later calls only return the first result.
// True when sockets can be used (always, where no start-up exists).
bool StartSockets();

}  // namespace px::w32
