/*
 * Checks names against the table before storing them, so that the lookup in Int() finds the
 * current choice. A refused text keeps the choice made before.
 */
#include "config/string_choose.h"

#include "base/panic.h"

namespace px::config {

Error StringChoose::Set(const std::string& text) {
  if (table_.find(text) == table_.end()) return Error("value not allowed");
  choice_ = text;
  return Error();
}

StringChoose NewStringChooseMap(std::map<std::string, int> table, std::string def) {
  if (table.find(def) == table.end()) {
    throw Panic("Invalid StringChoose map default option [" + def + "]");
  }
  return StringChoose(std::move(table), std::move(def));
}

}  // namespace px::config
