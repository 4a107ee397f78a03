/*
 * Collects parameters from a store into one map, path by path and page by page, with earlier
 * entries winning over later ones.
 */
#include "config/parameter_store.h"

#include "config/split.h"

namespace px::config {

Result<std::map<std::string, std::string>> ReadParameterStore(ParameterStore* store,
                                                              const std::string& prefixes) {
  std::map<std::string, std::string> values;
  if (prefixes.empty()) return values;
  for (std::string path : SplitComma(prefixes)) {
    // An empty piece becomes "/". The slash also makes the prefix test below match whole path
    // parts: "/a/b/" does not match "/a/bc".
    if (path.empty() || path.back() != '/') path += '/';
    std::string token;
    do {
      Result<ParametersPage> page = store->GetParametersByPath(path, true, token);
      if (!page.ok()) return page.error();
      for (Parameter& p : page->Parameters) {
        std::string name = std::move(p.Name);
        if (name.compare(0, path.size(), path) == 0) name.erase(0, path.size());
        values.emplace(std::move(name), std::move(p.Value));  // keeps the first
      }
      token = page->NextToken;
    } while (!token.empty());
  }
  return values;
}

}  // namespace px::config
