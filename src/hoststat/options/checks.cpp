// Checks of option values that Parse cannot make, and the words that tell the operator where
// a value was set.

#include "base/format.h"
#include "hoststat/options/options.h"

namespace px::options {

std::string WhereSet(const config::Config& c, const std::string& name) {
  const config::CurrentOptions current = c.CurrentConfig();
  auto it = current.find(name);
  const std::string source = it == current.end() ? "" : it->second.Source;
  const std::string origin = c.Origin(name);
  if (source == "cmdline" || source == "args") return "on the command line (--" + name + ")";
  if (source == "environ") return "in the environment (" + origin + ")";
  if (source == "cfgfile") return "in " + origin;
  if (source == "awsps") return "in the parameter store";
  if (source == "api") return "by the API";
  if (source.empty()) return "nowhere (its default)";
  return "by " + source;
}

namespace {

std::string characterName(unsigned char ch) {
  switch (ch) {
    case '\r':
      return "a carriage return";
    case '\n':
      return "a line feed";
    case '\t':
      return "a tab";
    case '\0':
      return "a NUL byte";
    default:
      return Sprintf("the control character 0x%02x", static_cast<unsigned>(ch));
  }
}

}  // namespace

Error CheckAPIToken(const std::string& token) {
  for (std::size_t i = 0; i < token.size(); ++i) {
    const auto ch = static_cast<unsigned char>(token[i]);
    if (ch >= 0x20 && ch != 0x7f) continue;
    std::string why =
        Sprintf("api-token holds %s at character %d of %d", characterName(ch), i + 1, token.size());
    if (ch == '\r' || ch == '\n') why += " (a line ending copied in with it?)";
    return Error(why + "; no request can carry it. The token itself is not shown");
  }
  return Error();
}

Error LeftoverArguments(const config::Config&, const std::vector<std::string>& args,
                        const std::vector<std::string>& left) {
  std::string list;
  for (const std::string& a : left) list += (list.empty() ? "" : " ") + Sprintf("%q", a);
  std::string text = "arguments left after the options: " + list +
                     "; options end at the first argument that is not one";
  // The option before a leftover took no value, so it is a boolean, which takes a value only
  // after "=".
  const std::size_t at = args.size() - left.size();
  if (at > 0 && at <= args.size()) {
    const std::string& before = args[at - 1];
    if (before.size() > 1 && before[0] == '-' && before.find('=') == std::string::npos &&
        before != "--") {
      text += Sprintf(": a boolean option takes its value after \"=\", as in %s=%s", before,
                      left.front());
    }
  }
  return Error(text);
}

}  // namespace px::options
