// Reading a JSON configuration file: one object whose members name options.

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "config/config.h"
#include "config/config_file_read.h"
#include "platform/file.h"

namespace px::config {

namespace {

using Json = nlohmann::ordered_json;

// Deeper documents are refused before anything walks them recursively.
constexpr int kMaxDepth = 64;

struct TooDeep {};

// The text an option is set from: strings as they are, booleans as true/false, numbers in
// the shortest float form (30 gives 30, 1000000 gives 1e+06), anything else as JSON text.
// An integer option takes a number written as an integer exactly as written: the reader keeps
// such numbers as 64-bit integers, so a host ID above 2^53 is not rounded to another host.
std::string valueText(const Json& v, bool integerOption) {
  if (integerOption && v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (integerOption && v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  switch (v.type()) {
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return FormatFloat(v.get<double>());
    default:
      return v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

const char* typeName(const Json& v) {
  return v.is_array()     ? "an array"
         : v.is_null()    ? "null"
         : v.is_string()  ? "a string"
         : v.is_boolean() ? "a boolean"
                          : "a number";
}

}  // namespace

Error Config::readConfigFile(const std::string& path) {
  using platform::FileText;
  FileText file = platform::ReadFileText(path, kMaxConfigFileBytes);
  switch (file.outcome) {
    case FileText::Outcome::kOk:
      break;
    case FileText::Outcome::kCannotOpen:
      // The built-in list may name files that do not exist; a list some source gave may not.
      if (options_->IsSet("config-file")) return Errorf("open %s: %s", path, file.reason);
      return Error();
    case FileText::Outcome::kNotRegular:
      return Errorf("%s: not a regular file", path);
    case FileText::Outcome::kTooLarge:
      return Errorf("%s: larger than %d bytes, too large for a configuration file", path,
                    kMaxConfigFileBytes);
    case FileText::Outcome::kReadFailed:
      return Error();
  }

  Json doc;
  try {
    doc = Json::parse(file.text, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxDepth) throw TooDeep{};
      return true;
    });
  } catch (const Json::exception& e) {
    return Errorf("%s: %s", path, e.what());
  } catch (const TooDeep&) {
    return Errorf("%s: JSON nested deeper than %d levels", path, kMaxDepth);
  }
  if (!doc.is_object()) {
    return Errorf("%s: configuration must be a JSON object, not %s", path, typeName(doc));
  }
  // A shared file holds the options of other programs as well: only this program's own
  // files report names that are no option here.
  const bool shared = SharedFiles.count(std::filesystem::path(path).filename().string()) > 0;
  for (const auto& [name, value] : doc.items()) {
    const Option* opt = options_->Lookup(name);
    if (opt == nullptr) {
      if (!shared) warnUnknown(path, name);
      continue;
    }
    if (options_->IsSet(name) || refusedAsNotCommandLine(path, name)) continue;
    std::string text = valueText(value, opt->value->IsInteger());
    if (Error err = options_->Set(name, text); !err.ok()) {
      return Errorf("%s: invalid value %q for %s: %v", path, text, name, err);
    }
    sources_[name] = "cfgfile";
    origins_[name] = path;
  }
  return Error();
}

}  // namespace px::config
