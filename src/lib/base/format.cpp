#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"

namespace px {

namespace {

// Appends the decimal digits of v.
void appendUint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Splits v / 10^prec into integer part and the fraction's digits without trailing zeros.
std::string fracDigits(std::uint64_t& v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  return digits.empty() ? std::string() : "." + digits;
}

}  // namespace

std::string FormatDuration(std::int64_t d) {
  std::uint64_t u = static_cast<std::uint64_t>(d);
  bool neg = d < 0;
  if (neg) u = -u;
  std::string out;
  if (neg) out += '-';
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    int prec;
    const char* unit;
    if (u < 1000ULL) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string frac = fracDigits(u, prec);
    appendUint(out, u);
    out += frac;
    out += unit;
    return out;
  }
  std::string frac = fracDigits(u, 9);
  std::uint64_t secs = u % 60;
  u /= 60;
  if (u > 0) {
    std::uint64_t mins = u % 60;
    u /= 60;
    if (u > 0) {
      appendUint(out, u);
      out += 'h';
    }
    appendUint(out, mins);
    out += 'm';
  }
  appendUint(out, secs);
  out += frac;
  out += 's';
  return out;
}

std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      i++;
      continue;
    }
    // A multi-byte UTF-8 sequence is kept when it is valid; a stray byte is escaped.
    const Utf8Sequence seq = DecodeUtf8(s.substr(i));
    if (seq.length == 0) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      i++;
      continue;
    }
    if (seq.codePoint < 0xA0) {  // C1 control characters
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", seq.codePoint);
      out += buf;
    } else {
      out.append(s.substr(i, seq.length));
    }
    i += seq.length;
  }
  out += '"';
  return out;
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool neg = !sci.empty() && sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view es = sci.substr(e + 1);
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);

  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {  // shortest %g switches to exponent form at 1e+06
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  std::size_t intLen = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= intLen) {
    out += digits;
    out.append(intLen - digits.size(), '0');
  } else {
    out.append(digits, 0, intLen);
    out += '.';
    out.append(digits, intLen, std::string::npos);
  }
  return out;
}

namespace detail {

std::string NaturalText(const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::kBool:
      return a.b ? "true" : "false";
    case FmtArg::kInt:
      return std::to_string(a.i);
    case FmtArg::kUint:
      return std::to_string(a.u);
    case FmtArg::kFloat:
      return FormatFloat(a.f);
    default:
      return a.s;
  }
}

}  // namespace detail

namespace {

struct FormatFlags {
  bool minus = false, plus = false, sharp = false, zero = false, space = false;
  int width = -1;
  int prec = -1;
};

void pad(std::string& out, const std::string& body, const FormatFlags& sp, bool numeric) {
  int n = static_cast<int>(body.size());
  if (sp.width <= n) {
    out += body;
    return;
  }
  std::size_t fill = static_cast<std::size_t>(sp.width - n);
  if (sp.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (sp.zero && numeric) {
    std::size_t signLen = !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ');
    out.append(body, 0, signLen);
    out.append(fill, '0');
    out.append(body, signLen, std::string::npos);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

std::string intText(const FmtArg& a, int base, bool upper, const FormatFlags& sp) {
  bool neg = a.kind == FmtArg::kInt && a.i < 0;
  std::uint64_t mag = a.kind == FmtArg::kInt    ? (neg ? 0 - static_cast<std::uint64_t>(a.i)
                                                       : static_cast<std::uint64_t>(a.i))
                      : a.kind == FmtArg::kBool ? (a.b ? 1 : 0)
                                                : a.u;
  char buf[80];
  auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, r.ptr);
  if (upper) {
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (sp.prec >= 0 && static_cast<int>(digits.size()) < sp.prec) {
    digits.insert(0, static_cast<std::size_t>(sp.prec) - digits.size(), '0');
  }
  if (sp.sharp) {
    if (base == 16) digits.insert(0, upper ? "0X" : "0x");
    if (base == 8) digits.insert(0, "0");
  }
  if (neg) return "-" + digits;
  if (sp.plus) return "+" + digits;
  if (sp.space) return " " + digits;
  return digits;
}

std::string floatText(double v, char verb, const FormatFlags& sp) {
  if (std::isnan(v) || std::isinf(v)) {
    std::string s = FormatFloat(v);
    if (sp.plus && s == "NaN") s = "+NaN";
    if (!sp.plus && s == "+Inf") s = sp.space ? " Inf" : "+Inf";
    return s;
  }
  std::string s;
  if ((verb == 'g' || verb == 'G') && sp.prec < 0) {
    s = FormatFloat(v);
  } else {
    char fmt[16];
    std::snprintf(fmt, sizeof fmt, "%%%s.%d%c", sp.sharp ? "#" : "", sp.prec < 0 ? 6 : sp.prec,
                  verb == 'F' ? 'f' : verb);
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, v);
    s = buf;
  }
  if (sp.plus && s[0] != '-')
    s.insert(0, "+");
  else if (sp.space && s[0] != '-')
    s.insert(0, " ");
  return s;
}

std::string hexOfBytes(const std::string& s, bool upper) {
  static const char* lo = "0123456789abcdef";
  static const char* hi = "0123456789ABCDEF";
  const char* d = upper ? hi : lo;
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

bool isNumber(const FmtArg& a) {
  return a.kind == FmtArg::kInt || a.kind == FmtArg::kUint || a.kind == FmtArg::kFloat;
}

std::string formatOne(const FmtArg& a, char verb, const FormatFlags& sp) {
  switch (verb) {
    case 'v':
    case 's':
      if (verb == 'v' && sp.sharp) {
        if (a.kind == FmtArg::kString) return Quote(a.s);
        if (a.kind == FmtArg::kOther && !a.sharp.empty()) return a.sharp;
      }
      if (a.kind == FmtArg::kInt || a.kind == FmtArg::kUint) return intText(a, 10, false, sp);
      if (a.kind == FmtArg::kFloat) return floatText(a.f, 'g', sp);
      {
        std::string s = detail::NaturalText(a);
        if (sp.prec >= 0 && static_cast<std::size_t>(sp.prec) < s.size()) s.resize(sp.prec);
        return s;
      }
    case 'q':
      if (a.kind == FmtArg::kInt || a.kind == FmtArg::kUint) {
        std::string ch;
        AppendUtf8(ch, static_cast<std::uint32_t>(a.kind == FmtArg::kInt ? a.i : a.u));
        return "'" + ch + "'";
      }
      return Quote(detail::NaturalText(a));
    case 'd':
      if (a.kind == FmtArg::kFloat) return floatText(a.f, 'g', sp);
      if (!isNumber(a) && a.kind != FmtArg::kBool) return detail::NaturalText(a);
      return intText(a, 10, false, sp);
    case 'x':
    case 'X':
      if (a.kind == FmtArg::kString || a.kind == FmtArg::kOther)
        return hexOfBytes(a.s, verb == 'X');
      if (a.kind == FmtArg::kFloat) return floatText(a.f, 'a', sp);
      return intText(a, 16, verb == 'X', sp);
    case 'o':
      return intText(a, 8, false, sp);
    case 'b':
      return intText(a, 2, false, sp);
    case 'c': {
      std::string ch;
      AppendUtf8(ch, static_cast<std::uint32_t>(a.kind == FmtArg::kInt ? a.i : a.u));
      return ch;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      if (a.kind == FmtArg::kFloat) return floatText(a.f, verb, sp);
      if (a.kind == FmtArg::kInt) return floatText(static_cast<double>(a.i), verb, sp);
      if (a.kind == FmtArg::kUint) return floatText(static_cast<double>(a.u), verb, sp);
      return detail::NaturalText(a);
    case 't':
      return detail::NaturalText(a);
    default:
      return std::string("%!") + verb + "(" + detail::NaturalText(a) + ")";
  }
}

}  // namespace

std::string SprintfArgs(std::string_view f, const FmtArg* args, std::size_t n) {
  std::string out;
  out.reserve(f.size() + 16 * n);
  std::size_t argi = 0;
  std::size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c != '%') {
      std::size_t next = f.find('%', i);
      if (next == std::string_view::npos) next = f.size();
      out.append(f.substr(i, next - i));
      i = next;
      continue;
    }
    i++;
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    FormatFlags sp;
    for (; i < f.size(); i++) {
      char fl = f[i];
      if (fl == '-')
        sp.minus = true;
      else if (fl == '+')
        sp.plus = true;
      else if (fl == '#')
        sp.sharp = true;
      else if (fl == '0')
        sp.zero = true;
      else if (fl == ' ')
        sp.space = true;
      else
        break;
    }
    auto readNum = [&](int& dst) {
      if (i < f.size() && f[i] == '*') {
        i++;
        if (argi < n) {
          const FmtArg& a = args[argi++];
          dst = static_cast<int>(a.kind == FmtArg::kInt ? a.i : static_cast<std::int64_t>(a.u));
          if (dst < 0) {
            sp.minus = true;
            dst = -dst;
          }
        }
        return;
      }
      int v = -1;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        v = (v < 0 ? 0 : v) * 10 + (f[i] - '0');
        i++;
      }
      if (v >= 0) dst = v;
    };
    readNum(sp.width);
    if (i < f.size() && f[i] == '.') {
      i++;
      sp.prec = 0;
      readNum(sp.prec);
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[i++];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= n) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = args[argi++];
    bool numeric = isNumber(a) && verb != 's' && verb != 'q';
    pad(out, formatOne(a, verb, sp), sp, numeric);
  }
  if (argi < n) {
    out += "%!(EXTRA ";
    for (std::size_t k = argi; k < n; k++) {
      if (k > argi) out += ", ";
      out += detail::NaturalText(args[k]);
    }
    out += ')';
  }
  return out;
}

std::string SprintArgs(const FmtArg* args, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; k++) {
    bool isText = args[k].kind == FmtArg::kString;
    if (k > 0 && !isText && args[k - 1].kind != FmtArg::kString) out += ' ';
    out += detail::NaturalText(args[k]);
  }
  return out;
}

std::string SprintlnArgs(const FmtArg* args, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; k++) {
    if (k > 0) out += ' ';
    out += detail::NaturalText(args[k]);
  }
  out += '\n';
  return out;
}

}  // namespace px
