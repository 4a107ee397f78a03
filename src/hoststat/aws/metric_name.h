#pragma once

#include <string>
#include <string_view>

namespace px::aws {

// A CloudWatch metric as an agent metric name: the prefix, then the namespace (when not
// empty) and the metric name, each in snake case after a ".". Upper-case runs stay together
// ("CPUCreditBalance" is cpu_credit_balance, "EBSs" ebss); separators become one '_'.
std::string CwToPXMetricName(std::string_view prefix, std::string_view ns, std::string_view name);

}  // namespace px::aws
