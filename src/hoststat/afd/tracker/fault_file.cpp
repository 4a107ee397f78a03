#include "hoststat/afd/tracker/fault_file.h"

#include "base/format.h"

namespace px::tracker {

namespace {

// The deepest nesting of arrays and objects, outside strings; stops counting past the limit so
// that a file of a million brackets costs one pass and nothing else.
int nestingDepth(std::string_view s) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : s) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > deepest) deepest = depth;
      if (deepest > kMaxFaultFileDepth) return deepest;
    } else if (c == '}' || c == ']') {
      depth--;
    }
  }
  return deepest;
}

}  // namespace

Result<api_client::Event> ParseFaultFile(std::string_view content) {
  if (content.size() > kMaxFaultFileBytes) {
    return Errorf("fault file larger than %d bytes", kMaxFaultFileBytes);
  }
  if (nestingDepth(content) > kMaxFaultFileDepth) {
    return Errorf("fault file nested deeper than %d levels", kMaxFaultFileDepth);
  }
  return api_client::ParseEvent(content);
}

Result<std::string> EncodeFaultFile(const api_client::Event& e) {
  auto json = api_client::ToJson(e);
  if (!json.ok()) return json.error();
  return *json + "\n";
}

}  // namespace px::tracker
