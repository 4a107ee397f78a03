#pragma once
// The scrape endpoint's tasks: one keeps the page current from the sample tap, one serves it
// at `prometheus-listen` (check-in entry "prom.ServeMetrics").

#include "hoststat/main/startup.h"
#include "hoststat/options/options.h"

namespace px::hoststat {

// Starts the endpoint when `prometheus-listen` is set; nothing otherwise. The address is taken
// at once: when it cannot be (in use, not this host's), the reason is logged, the entry reads
// "Error" and the address is tried again every 30 s while everything else goes on.
void StartPrometheusEndpoint(const options::Options& o, const Pipeline& p);

}  // namespace px::hoststat
