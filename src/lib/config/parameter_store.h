#pragma once
// Options from a parameter store: the parameters directly under each of a list of paths,
// named after the options they set.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace px::config {

struct Parameter {
  std::string Name;
  std::string Value;
};

// One page of a path listing; a non-empty NextToken asks for the next page.
struct ParametersPage {
  std::vector<Parameter> Parameters;
  std::string NextToken;
};

// The one operation of the store that options need.
class ParameterStore {
 public:
  virtual ~ParameterStore() = default;
  virtual Result<ParametersPage> GetParametersByPath(const std::string& path, bool withDecryption,
                                                     const std::string& nextToken) = 0;
};

using ParameterStoreFactory = std::function<Result<std::unique_ptr<ParameterStore>>()>;

// Reads the parameters under each path of the comma-separated `prefixes`, in order. A path
// gets a trailing "/" when it lacks one, and is read page by page. Names lose the path in
// front of them; the first path and the first page that give a name win. The first error of
// the store ends the reading. Empty `prefixes` read nothing and ask nothing.
Result<std::map<std::string, std::string>> ReadParameterStore(ParameterStore* store,
                                                              const std::string& prefixes);

}  // namespace px::config
