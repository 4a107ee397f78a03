#pragma once
// The cancellation handle of requests and dials (defined with the connections).

#include "xnet/conn/cancel.h"

namespace px::xnet {
using conn::CancelHandle;
}  // namespace px::xnet
