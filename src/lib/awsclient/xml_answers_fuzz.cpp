// libFuzzer target for the XML answer readers (CloudWatch, EC2, error bodies): any bytes must
// give a value or an error.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "awsclient/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)px::awsclient::ReadListMetrics(body);
  (void)px::awsclient::ReadGetMetricStatistics(body);
  (void)px::awsclient::ReadDescribeTags(body);
  (void)px::awsclient::ReadXmlError(body);
  return 0;
}
