#pragma once
// Loopback ports for tests.

namespace px::testing {

// A TCP (or, with udp, UDP) port on 127.0.0.1 that was free a moment ago; 0 when none could be
// had. Another program may take it before the test binds it: a peer that can bind port 0 and
// report its port is the safer choice where there is one.
int FreePort(bool udp = false);

}  // namespace px::testing
