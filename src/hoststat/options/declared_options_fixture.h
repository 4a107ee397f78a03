#pragma once
// A test fixture: the agent's options declared on a configuration of their own that reads no
// environment, prints into `out` and never ends the process.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hoststat/options/options.h"

namespace px::options {

class DeclaredOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    c.Name = "px-hoststat";
    c.EnvPrefix = "PX";
    c.Environment = std::vector<std::string>{};
    c.Stdout = &out;
    c.ExitProcess = [](int) {};
    c.Init();
    Declare(c, o);
  }
  config::Config c;
  Options o;
  std::ostringstream out;
};

}  // namespace px::options
