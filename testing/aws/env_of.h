#pragma once
// An environment for the AWS client's tests: the variables of a map, nothing else.

#include <map>
#include <string>

#include "awsclient/credentials.h"

namespace px::testing {

inline awsclient::Getenv EnvOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& k) {
    auto it = vars.find(k);
    return it == vars.end() ? std::string() : it->second;
  };
}

}  // namespace px::testing
