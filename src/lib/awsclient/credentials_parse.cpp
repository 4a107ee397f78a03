// The texts credentials come in: shared credentials files and the metadata service's role
// credentials.

#include <nlohmann/json.hpp>

#include <cctype>
#include <sstream>

#include "awsclient/answers.h"
#include "awsclient/credentials.h"

namespace px::awsclient {

std::string TrimBlanks(std::string_view s) {
  const char* blanks = " \t\r\n";
  std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return "";
  std::size_t e = s.find_last_not_of(blanks);
  return std::string(s.substr(b, e - b + 1));
}

IniFile ParseIni(std::string_view text) {
  IniFile out;
  std::string section;
  bool inSection = false;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::string t = TrimBlanks(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      std::size_t close = t.find(']');
      inSection = close != std::string::npos;
      if (inSection) {
        section = TrimBlanks(std::string_view(t).substr(1, close - 1));
        out[section];
      }
      continue;
    }
    std::size_t eq = t.find('=');
    if (!inSection || eq == std::string::npos) continue;
    std::string key = TrimBlanks(std::string_view(t).substr(0, eq));
    if (key.empty()) continue;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = TrimBlanks(std::string_view(t).substr(eq + 1));
    // An inline comment needs a blank before it.
    for (const char* mark : {" #", " ;", "\t#", "\t;"}) {
      std::size_t c = value.find(mark);
      if (c != std::string::npos) value = TrimBlanks(std::string_view(value).substr(0, c));
    }
    out[section][key] = value;
  }
  return out;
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
