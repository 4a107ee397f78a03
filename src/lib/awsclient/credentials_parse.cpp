// The texts credentials come in: shared credentials files and the metadata service's role
// credentials.

#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>

#include "awsclient/answers.h"
#include "awsclient/credentials.h"
#include "base/ascii.h"

namespace px::awsclient {

std::string TrimBlanks(std::string_view s) {
  const char* blanks = " \t\r\n";
  std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return "";
  std::size_t e = s.find_last_not_of(blanks);
  return std::string(s.substr(b, e - b + 1));
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Profile and property names: letters, digits and - / . % @ _ : +
bool validName(std::string_view s) { return !s.empty() && OnlyAlnumOr(s, "-/.%@_:+"); }

// The name after a section prefix such as "profile": nullopt unless blanks follow the prefix.
std::optional<std::string> afterPrefix(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix ||
      !blank(name[prefix.size()])) {
    return std::nullopt;
  }
  return TrimBlanks(name.substr(prefix.size()));
}

// A value without its comment: "#" or ";" after a blank starts one.
std::string withoutComment(std::string value) {
  for (std::size_t i = 1; i < value.size(); i++) {
    if ((value[i] == '#' || value[i] == ';') && blank(value[i - 1])) {
      return TrimBlanks(std::string_view(value).substr(0, i));
    }
  }
  return value;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Result<ProfileFile> ParseProfileFile(std::string_view text, ProfileFileKind kind) {
  using Properties = std::map<std::string, std::string>;
  ProfileFile out;
  // In the config file "[profile default]" wins over "[default]", whatever their order.
  Properties plainDefault;
  bool sawPlainDefault = false, sawPrefixedDefault = false;

  bool inSection = false;
  Properties* section = nullptr;  // null: a section whose properties are ignored
  bool inProperty = false;
  bool subProperties = false;    // the property's value began empty: "name = value" lines follow
  std::string* value = nullptr;  // the current property's value, null when ignored
  std::size_t lineNo = 0;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    lineNo++;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fail = [&](const std::string& why) {
      return Error("line " + std::to_string(lineNo) + ": " + why);
    };
    std::string trimmed = TrimBlanks(line);
    if (trimmed.empty() || line[0] == '#' || line[0] == ';') continue;

    if (line[0] == '[') {
      std::size_t close = line.find(']');
      if (close == std::string_view::npos) return fail("Profile definition must end with ']'");
      std::string rest = TrimBlanks(line.substr(close + 1));
      if (!rest.empty() && rest[0] != '#' && rest[0] != ';') {
        return fail("Unexpected text after the profile definition");
      }
      std::string name = TrimBlanks(line.substr(1, close - 1));
      inSection = true;
      inProperty = false;
      section = nullptr;
      if (kind == ProfileFileKind::Credentials) {
        if (validName(name)) section = &out.profiles[name];
      } else if (name == "default") {
        sawPlainDefault = true;
        section = &plainDefault;
      } else if (auto p = afterPrefix(name, "profile")) {
        if (validName(*p)) {
          sawPrefixedDefault |= *p == "default";
          section = &out.profiles[*p];
        }
      } else if (auto s = afterPrefix(name, "sso-session")) {
        if (validName(*s)) section = &out.ssoSessions[*s];
      }
      continue;
    }

    if (!inSection) return fail("Expected a profile definition");
    if (blank(line[0])) {
      if (!inProperty) return fail("Expected a property definition, found continuation");
      if (subProperties) {
        std::size_t eq = trimmed.find('=');
        if (eq == std::string::npos) return fail("Expected an '=' sign defining a sub-property");
        if (TrimBlanks(std::string_view(trimmed).substr(0, eq)).empty()) {
          return fail("Sub-property did not have a name");
        }
      }
      if (value) *value += "\n" + trimmed;
      continue;
    }

    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("Expected an '=' sign defining a property");
    std::string key = lower(TrimBlanks(line.substr(0, eq)));
    if (key.empty()) return fail("Property did not have a name");
    std::string v = withoutComment(TrimBlanks(line.substr(eq + 1)));
    inProperty = true;
    subProperties = v.empty();
    value = nullptr;
    if (section && validName(key)) {
      value = &(*section)[key];
      *value = std::move(v);
    }
  }
  if (sawPlainDefault && !sawPrefixedDefault) out.profiles["default"] = std::move(plainDefault);
  return out;
}

IniFile ParseIni(std::string_view text) {
  auto parsed = ParseProfileFile(text, ProfileFileKind::Credentials);
  return parsed.ok() ? std::move(parsed->profiles) : IniFile();
}

Result<Credentials> ParseRoleCredentials(std::string_view json) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error("role credentials: not a JSON object");
  auto text = [&](const char* k) -> std::string {
    auto it = doc.find(k);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (text("Code") != "Success") return Error("role credentials: code " + text("Code"));
  Credentials c;
  c.Source = "instance role";
  c.AccessKeyId = text("AccessKeyId");
  c.SecretAccessKey = text("SecretAccessKey");
  c.SessionToken = text("Token");
  auto exp = ParseIsoTime(text("Expiration"));
  if (c.AccessKeyId.empty() || c.SecretAccessKey.empty() || !exp) {
    return Error("role credentials: incomplete document");
  }
  c.Expiration = *exp;
  return c;
}

}  // namespace px::awsclient
