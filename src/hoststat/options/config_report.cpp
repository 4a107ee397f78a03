/*
 * Builds the API's configuration record from the current options, putting a fixed marker in place
 * of sensitive values and passing the others through RedactURLText.
 */
#include "hoststat/options/config_report.h"

#include "xnet/conn/url.h"

namespace px::options {

api_client::ConfigData ConfigReport(const config::CurrentOptions& current) {
  api_client::ConfigData data;
  for (const auto& [name, cur] : current) {
    std::string value = cur.Sensitive ? "<sensitive>" : xnet::conn::RedactURLText(cur.Value);
    data.Elems[name] = api_client::ConfigElem{std::move(value), cur.Source, cur.Sensitive};
  }
  return data;
}

}  // namespace px::options
