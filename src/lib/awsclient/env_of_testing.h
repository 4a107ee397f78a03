#pragma once
// Tests' environment: the variables of a map, nothing else.

#include <map>
#include <string>

#include "awsclient/credentials.h"

namespace px::awsclient {

inline Getenv EnvOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& k) {
    auto it = vars.find(k);
    return it == vars.end() ? std::string() : it->second;
  };
}

}  // namespace px::awsclient
