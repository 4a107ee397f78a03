#pragma once
// One sampling pass, for an administrator's smoke test and to see what the agent would send:
// every enabled collector reads the host twice, a second apart (rates need two readings), and
// the points of the second reading go to standard output in the aggregator's text wire form,
// sorted by name. Nothing is sent anywhere, no lock or log file is taken.

#include <ostream>

#include "hoststat/options/options.h"

namespace px::hoststat {

// Runs the pass and prints it; returns once every collector has ended.
void RunOnce(const options::Options& o, std::ostream& out);

}  // namespace px::hoststat
