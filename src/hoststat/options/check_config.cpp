#include "hoststat/options/check_config.h"

#include "base/format.h"
#include "hoststat/options/config_report.h"
#include "hoststat/options/options.h"
#include "xnet/http.h"

namespace px::options {

std::vector<std::string> LocalProblems(const Options& o) {
  std::vector<std::string> problems;
  if (o.apiToken.empty()) problems.push_back("api-token flag required.");
  if (Error err = CheckAPIToken(o.apiToken); !err.ok()) problems.push_back(err.Text());
  if (o.hostId == 0) problems.push_back("host-id flag required.");
  if (Error err = xnet::NetSetup(o.proxyUri, o.overrideOsCerts, o.skipCerts); !err.ok()) {
    problems.push_back("bad proxy: " + err.Text());
  }
  if (o.logType != "file" && o.logType != "stderr" && o.logType != "syslog") {
    problems.push_back("illegal value for --log-type:" + o.logType);
  }
  if (Error err = CheckRemoteWriteOptions(o); !err.ok()) problems.push_back(err.Text());
  if (o.enableCloudTags && o.tagsSyncMode != "merge" && o.tagsSyncMode != "mirror") {
    problems.push_back("Cloud tags: illegal value for --tags-sync-mode: " + o.tagsSyncMode);
  }
  return problems;
}

int CheckConfig(const config::Config& c, const Options& o, const std::vector<std::string>& warnings,
                std::ostream& out) {
  out << "configuration from the command line, the environment, the files and the parameter "
         "store (the API is not asked):\n";
  for (const auto& [name, elem] : ConfigReport(c.CurrentConfig()).Elems) {
    out << Sprintf("  %-30s %-24q %s\n", name, elem.Value, WhereSet(c, name));
  }
  for (const std::string& w : warnings) out << "warning: " << w << "\n";
  const std::vector<std::string> problems = LocalProblems(o);
  for (const std::string& p : problems) out << "error: " << p << "\n";
  if (problems.empty()) {
    out << "configuration valid\n";
    return 0;
  }
  out << Sprintf("configuration not valid: %d error(s)\n", problems.size());
  return 1;
}

}  // namespace px::options
