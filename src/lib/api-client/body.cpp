/*
 * Serialises a request body first, then either compresses it or ends it with a line break.
 */
#include "api-client/body.h"

#include "api-client/gzip.h"

namespace px::api_client {

Result<std::string> EncodeBody(const JsonBody& body, bool gzip, int level) {
  Result<std::string> json = WriteJson(body);
  if (!json.ok()) return json;
  if (gzip) return Gzip(*json, level);
  json->push_back('\n');
  return json;
}

}  // namespace px::api_client
