#pragma once
// An option holding a regular expression (ECMAScript syntax), compiled when it is set: a text
// that does not compile is refused like any other bad value, from every source.

#include <memory>
#include <regex>
#include <string>

#include "config/value.h"

namespace px::options {

class RegexValue : public config::Value {
 public:
  Error Set(const std::string& text) override;
  std::string String() const override { return text_; }
  // The compiled expression; null while the text is empty.
  std::shared_ptr<const std::regex> Regex() const { return regex_; }

 private:
  std::string text_;
  std::shared_ptr<const std::regex> regex_;
};

}  // namespace px::options
