// The usage text and the JSON description of the options.

#include <nlohmann/json.hpp>
#include <ostream>

#include "base/format.h"
#include "base/panic.h"
#include "config/config.h"

namespace px::config {

// Builds the whole text first and writes it once: a table of defaults with descriptions, then a
// table of current values. Both skip hidden options unless asked for.
void Config::Usage(bool showHidden) {
  Init();
  std::string s = Sprintf("%s is %s\n\n", Name, Synopsis);
  options_->VisitAll([&](const Option& o) {
    if (!showHidden && hidden(o.Name)) return;
    std::string head = Sprintf("  -%s=%q", o.Name, o.DefValue);
    // Descriptions start at column 30. A shorter head is padded to it; one of 31 characters or
    // more is followed by a line break and 30 spaces.
    if (head.size() <= 30) {
      head.resize(30, ' ');
    } else {
      head += "\n" + std::string(30, ' ');
    }
    s += head + " " + o.Usage + "\n";
  });
  // "  Flag" and 25 spaces make 31 characters, the same as "  -", the 27-wide name and a space in
  // the rows below.
  s += "\n  Flag" + std::string(25, ' ') + "Current value\n" + std::string(44, '-') + "\n";
  options_->VisitAll([&](const Option& o) {
    if (!showHidden && hidden(o.Name)) return;
    std::string value = o.value->String();
    // Tested before MaskValue, so that function is not handed a sensitive value.
    if (sensitive_.count(o.Name) > 0) {
      value = "<sensitive>";
    } else if (MaskValue) {
      value = MaskValue(value);
    }
    s += Sprintf("  -%-27s %q\n", o.Name, value);
  });
  out() << s;
}

// Does not call Init itself, so callers must do so first. withScope both adds the scope field and
// lets hidden options in. The ordered JSON type keeps the fields in the order they are assigned
// here.
std::string Config::describe(bool withScope, int indent) const {
  using Json = nlohmann::ordered_json;
  Json doc;
  doc["name"] = Name;
  doc["version"] = Version;
  if (!Synopsis.empty()) doc["synopsis"] = Synopsis;
  Json list = Json::array();
  options_->VisitAll([&](const Option& o) {
    bool isHidden = hidden(o.Name);
    if (!withScope && isHidden) return;
    Json e;
    e["name"] = o.Name;
    e["description"] = o.Usage;
    e["default"] = o.DefValue;
    if (withScope) e["scope"] = isHidden ? "hidden" : "public";
    list.push_back(std::move(e));
  });
  doc["options"] = std::move(list);
  try {
    // Bytes that are not UTF-8 become U+FFFD rather than failing.
    return doc.dump(indent, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception& e) {
    throw Panic(std::string("cannot describe options as JSON: ") + e.what());
  }
}

void Config::UsageJSON(bool withScope, bool indented) {
  Init();
  // An indent of -1 makes the library write everything on one line.
  out() << describe(withScope, indented ? 2 : -1) << "\n";
}

std::string Config::MarshalJSON() {
  Init();
  return describe(true, -1);
}

}  // namespace px::config
