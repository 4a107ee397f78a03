#pragma once
// A parameter store for tests: parameters by full name, pages of a fixed size, and a record
// of every request.

#include <map>
#include <string>
#include <vector>

#include "config/parameter_store.h"

namespace px::testing {

class FakeParameterStore : public config::ParameterStore {
 public:
  struct Request {
    std::string path;
    bool withDecryption;
    std::string nextToken;
    bool operator==(const Request&) const = default;
  };

  // Answers with the parameters directly under `path`, `pageSize` at a time; the token is the
  // offset of the next page.
  Result<config::ParametersPage> GetParametersByPath(const std::string& path, bool withDecryption,
                                                     const std::string& nextToken) override {
    requests.push_back({path, withDecryption, nextToken});
    if (!fail.ok()) return Error(fail.Text());
    std::vector<config::Parameter> under;
    for (const auto& [name, value] : params) {
      if (name.compare(0, path.size(), path) == 0 &&
          name.find('/', path.size()) == std::string::npos) {
        under.push_back({name, value});
      }
    }
    std::size_t from = nextToken.empty() ? 0 : std::stoul(nextToken);
    config::ParametersPage page;
    for (std::size_t i = from; i < under.size() && i < from + pageSize; i++) {
      page.Parameters.push_back(under[i]);
    }
    if (from + pageSize < under.size()) page.NextToken = std::to_string(from + pageSize);
    return page;
  }

  std::map<std::string, std::string> params;
  std::size_t pageSize = 10;
  Error fail;
  std::vector<Request> requests;
};

}  // namespace px::testing
