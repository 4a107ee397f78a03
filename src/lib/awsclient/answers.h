#pragma once
// Readers of the AWS answers the agent uses: the XML of CloudWatch and EC2 (Query protocol),
// the JSON of SSM, and the error shapes of both. Each takes the whole body and either gives
// the fields or a clear error; no input makes them crash or read past the body.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace px::awsclient {

struct Dimension {
  std::string Name;
  std::string Value;
  bool operator==(const Dimension&) const = default;
};

struct Metric {
  std::string Namespace;
  std::string MetricName;
  std::vector<Dimension> Dimensions;
};

struct ListMetricsPage {
  std::vector<Metric> Metrics;
  std::string NextToken;
};

struct Datapoint {
  std::optional<std::chrono::system_clock::time_point> Timestamp;
  std::optional<double> SampleCount, Sum, Minimum, Maximum;
  std::string Unit;
};

struct TagDescription {
  std::string ResourceId;
  std::string ResourceType;
  std::string Key;
  std::string Value;
};

struct SsmParameter {
  std::string Name;
  std::string Value;
};

struct SsmParametersPage {
  std::vector<SsmParameter> Parameters;
  std::string NextToken;
};

// An error answer: the code (such as "Throttling") and the message.
struct ServiceError {
  std::string Code;
  std::string Message;
};

// An RFC 3339 time such as "2026-03-02T15:21:11Z" or "2026-03-02T16:21:11+01:00" (fractions
// allowed and dropped), as UTC. Texts without a zone or with anything after it are refused.
std::optional<std::chrono::system_clock::time_point> ParseIsoTime(std::string_view s);
// The same form, or "YYYYMMDDTHHMMSSZ" when compact.
std::string FormatIsoTime(std::chrono::system_clock::time_point t, bool compact = false);

Result<ListMetricsPage> ReadListMetrics(std::string_view xml);
Result<std::vector<Datapoint>> ReadGetMetricStatistics(std::string_view xml);
Result<std::vector<TagDescription>> ReadDescribeTags(std::string_view xml);
// Query (ErrorResponse/Error) and EC2 (Response/Errors/Error) error bodies.
std::optional<ServiceError> ReadXmlError(std::string_view xml);

Result<SsmParametersPage> ReadGetParametersByPath(std::string_view json);
// {"__type": "...#Code:...", "message"|"Message": ...}; `typeHeader` is X-Amzn-ErrorType,
// used when the body names no type.
std::optional<ServiceError> ReadJsonError(std::string_view json, std::string_view typeHeader);

}  // namespace px::awsclient
