/*
 * Turns option text into booleans, integers, floating-point numbers and nanosecond counts, telling
 * malformed text from values that do not fit. The destination is written only on success, so a
 * caller keeps its old value after an error. ParseInt strips the sign and leaves the digits to
 * ParseUint, while ParseDuration adds up unsigned magnitudes and applies the sign last. The
 * integer scan goes left to right and stops at the first problem, so an overflow before a bad
 * character reports kRange.
 */
#include "config/literals.h"

#include <charconv>
#include <limits>
#include <string>

namespace px::config {

namespace {

// Sets the bit that separates the ASCII cases. Other characters may change too, but only letters
// land in a to z, which is all the callers compare with.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// "_" may only separate digits (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  // In "1__0" the second underscore finds saw at '_' and fails; in "_1" it finds '^'; "1_" gets
  // through the loop and fails at the final return.
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

ParseStatus ParseBool(std::string_view s, bool* out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (auto t : kTrue) {
    if (s == t) return *out = true, ParseStatus::kOk;
  }
  for (auto f : kFalse) {
    if (s == f) return *out = false, ParseStatus::kOk;
  }
  return ParseStatus::kSyntax;
}

ParseStatus ParseUint(std::string_view s, int bits, std::uint64_t* out) {
  if (s.empty()) return ParseStatus::kSyntax;
  const std::string_view whole = s;
  int base = 10;
  // A prefix needs at least one character after it. "0x" therefore falls to the octal branch,
  // where x counts as digit 33 and is refused. A lone "0" leaves no digits, so the loop is skipped
  // and the result is 0.
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  // Shifting a 64-bit value by 64 is undefined, so full width gets its own case.
  const std::uint64_t maxVal =
      bits >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : s) {
    int d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = lower(c) - 'a' + 10;
    } else {
      return ParseStatus::kSyntax;
    }
    if (d >= base) return ParseStatus::kSyntax;
    // Tests before multiplying, so n cannot wrap. With 8 bits and n = 25, digit 5 gives a limit of
    // 250 / 10 = 25 and passes as 255; digit 6 gives 249 / 10 = 24 and is out of range.
    if (n > (maxVal - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
      return ParseStatus::kRange;
    }
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  // The loop skips underscores wherever they stand. Their places are checked on the text with its
  // prefix, because "0x_ff" is valid only when the prefix counts as a digit.
  if (underscores && !underscoreOK(whole)) return ParseStatus::kSyntax;
  *out = n;
  return ParseStatus::kOk;
}

ParseStatus ParseInt(std::string_view s, int bits, std::int64_t* out) {
  if (s.empty()) return ParseStatus::kSyntax;
  bool neg = false;
  std::string_view digits = s;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t u = 0;
  // Parsed at full width, since a negative number's magnitude can be one above the largest
  // positive value. A second sign fails here as a non-digit.
  ParseStatus st = ParseUint(digits, 64, &u);
  if (st != ParseStatus::kOk) return st;
  // A sign may be followed by an underscore only as Go literals allow: check the whole text.
  if (digits.find('_') != std::string_view::npos && !underscoreOK(s)) return ParseStatus::kSyntax;
  // For 8 bits the cutoff is 128: "128" is out of range, "127" and "-128" fit.
  const std::uint64_t cutoff = std::uint64_t{1} << (bits - 1);
  if (!neg && u >= cutoff) return ParseStatus::kRange;
  if (neg && u > cutoff) return ParseStatus::kRange;
  *out = neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
  return ParseStatus::kOk;
}

ParseStatus ParseFloat(std::string_view s, double* out) {
  std::string_view body = s;
  // from_chars does not accept a leading plus, so it is dropped here; the next test then refuses
  // "++1" and "+-1".
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  if (body.empty() || body[0] == '+' || (body[0] == '-' && s[0] == '+')) {
    return ParseStatus::kSyntax;
  }
  // from_chars also takes "nan(...)", which is not a number literal here.
  if (body.find('(') != std::string_view::npos) return ParseStatus::kSyntax;
  double v = 0;
  auto [ptr, err] =
      std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // Tested before the range error, so an overflowing number with trailing characters is a syntax
  // error.
  if (ptr != body.data() + body.size()) return ParseStatus::kSyntax;
  if (err == std::errc::result_out_of_range) return ParseStatus::kRange;
  if (err != std::errc()) return ParseStatus::kSyntax;
  *out = v;
  return ParseStatus::kOk;
}

namespace {

// One more than the largest int64: the magnitude of the most negative duration.
constexpr std::uint64_t kMaxDuration = std::uint64_t{1} << 63;

// Consumes leading digits; false on overflow.
bool leadingInt(std::string_view& s, std::uint64_t* x) {
  std::size_t i = 0;
  std::uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
    // Keeps v * 10 + 9 within 64 bits, so the exact comparison after it is reliable.
    if (v > kMaxDuration / 10) return false;
    v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (v > kMaxDuration) return false;
  }
  s.remove_prefix(i);
  *x = v;
  return true;
}

// Consumes leading digits of a fraction; digits beyond what fits are dropped.
void leadingFraction(std::string_view& s, std::uint64_t* x, double* scale) {
  std::size_t i = 0;
  std::uint64_t v = 0;
  double sc = 1;
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
    // Surplus digits are still consumed so that the unit comes next. The scale grows only with
    // digits kept: ".25" gives 25 and 100.
    if (overflow) continue;
    if (v > (kMaxDuration - 1) / 10) {
      overflow = true;
      continue;
    }
    std::uint64_t y = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > kMaxDuration) {
      overflow = true;
      continue;
    }
    v = y;
    sc *= 10;
  }
  s.remove_prefix(i);
  *x = v;
  *scale = sc;
}

bool unitOf(std::string_view u, std::uint64_t* ns) {
  static const std::pair<std::string_view, std::uint64_t> kUnits[] = {
      {"ns", 1},
      {"us", 1000},
      {"\xC2\xB5s", 1000},  // U+00B5 micro sign
      {"\xCE\xBCs", 1000},  // U+03BC Greek small letter mu
      {"ms", 1000000},
      {"s", 1000000000},
      {"m", 60ULL * 1000000000},
      {"h", 3600ULL * 1000000000},
  };
  for (auto& [name, v] : kUnits) {
    if (u == name) return *ns = v, true;
  }
  return false;
}

}  // namespace

ParseStatus ParseDuration(std::string_view s, std::int64_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so "-0" and "+0" are zero too; any other number needs a
  // unit.
  if (s == "0") return *out = 0, ParseStatus::kOk;
  if (s.empty()) return ParseStatus::kSyntax;
  std::uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return ParseStatus::kSyntax;
    std::size_t before = s.size();
    std::uint64_t v = 0, f = 0;
    double scale = 1;
    if (!leadingInt(s, &v)) return ParseStatus::kRange;
    // A shorter remainder means digits were read. One side of the point is enough: "1.s" and ".5s"
    // pass, ".s" does not.
    bool pre = before != s.size();
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      std::size_t at = s.size();
      leadingFraction(s, &f, &scale);
      post = at != s.size();
    }
    if (!pre && !post) return ParseStatus::kSyntax;
    // The unit runs to the next digit or point, so "1h-1m" yields "h-", which is no unit.
    std::size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) i++;
    std::uint64_t unit = 0;
    if (i == 0 || !unitOf(s.substr(0, i), &unit)) return ParseStatus::kSyntax;
    s.remove_prefix(i);
    // Dividing first avoids a wrapped product. For hours the limit is 2562047, so "2562048h" is
    // out of range.
    if (v > kMaxDuration / unit) return ParseStatus::kRange;
    v *= unit;
    if (f > 0) {
      // For "2.5s", f is 5 and scale 10, adding 5 * (1000000000 / 10) = 500000000 ns. The cast
      // drops any part below a nanosecond.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxDuration) return ParseStatus::kRange;
    }
    d += v;
    if (d > kMaxDuration) return ParseStatus::kRange;
  }
  if (neg) {
    *out = static_cast<std::int64_t>(0 - d);
    return ParseStatus::kOk;
  }
  // Only a negative result may have magnitude 2^63.
  if (d > kMaxDuration - 1) return ParseStatus::kRange;
  *out = static_cast<std::int64_t>(d);
  return ParseStatus::kOk;
}

}  // namespace px::config
