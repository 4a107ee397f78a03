#pragma once
// A list-of-texts option: "a,,b" sets the items a and b; shown joined by ",".

#include <string>
#include <vector>

#include "config/value.h"

namespace px::config {

class StringSlice : public Value {
 public:
  StringSlice() = default;
  explicit StringSlice(std::vector<std::string> items) : items_(std::move(items)) {}

  // Splits at every comma and drops empty pieces (spaces stay part of the items). A text
  // without any item is refused with "empty list" and leaves the list empty.
  Error Set(const std::string& text) override;
  std::string String() const override;

  const std::vector<std::string>& Items() const { return items_; }

 private:
  std::vector<std::string> items_;
};

}  // namespace px::config
