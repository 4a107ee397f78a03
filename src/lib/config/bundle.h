#pragma once
// A bundle option stands for a preset group of option values: each choice names a list of
// assignments "option=value" ("option" alone means "option=true"), which apply when the
// choice is selected, below the source that selected it.

#include <map>
#include <string>
#include <vector>

#include "config/value.h"

namespace px::config {

class Bundle : public Value {
 public:
  explicit Bundle(std::map<std::string, std::vector<std::string>> choices)
      : choices_(std::move(choices)) {}

  // Accepts only a choice of the table, else "invalid bundle value <text>".
  Error Set(const std::string& text) override;
  // The selected choice; empty before one is made.
  std::string String() const override { return selected_; }

  bool HasChoice(const std::string& name) const { return choices_.count(name) > 0; }
  // The assignments of the selected choice, as option name to value text.
  std::map<std::string, std::string> Assignments() const;

 private:
  std::map<std::string, std::vector<std::string>> choices_;
  std::string selected_;
};

}  // namespace px::config
