#pragma once
// An option whose value is one name of a fixed table; each name stands for an integer.

#include <map>
#include <string>

#include "config/value.h"

namespace px::config {

class StringChoose : public Value {
 public:
  // Accepts only names of the table, else "value not allowed".
  Error Set(const std::string& text) override;
  std::string String() const override { return choice_; }

  // The integer of the current choice.
  int Int() const { return table_.at(choice_); }
  bool Is(const std::string& name) const { return choice_ == name; }

 private:
  friend StringChoose NewStringChooseMap(std::map<std::string, int> table, std::string def);
  StringChoose(std::map<std::string, int> table, std::string def)
      : table_(std::move(table)), choice_(std::move(def)) {}

  std::map<std::string, int> table_;
  std::string choice_;
};

// A StringChoose over `table` set to `def`. A default outside the table is a programming
// error: it raises px::Panic("Invalid StringChoose map default option [<def>]").
StringChoose NewStringChooseMap(std::map<std::string, int> table, std::string def);

}  // namespace px::config
