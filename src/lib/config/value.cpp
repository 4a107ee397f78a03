#include "config/value.h"

#include "base/format.h"
#include "config/literals.h"

namespace px::config {

namespace {

// Meant for failures only: any status other than kRange, kOk included, would read as a parse
// error.
Error statusError(ParseStatus st) {
  if (st == ParseStatus::kRange) return Error("value out of range");
  return Error("parse error");
}

// Parses with `parse` into a temporary so that a refused text changes nothing.
template <class T, class Parsed, class Parse>
Error setWith(const std::string& text, T* p, Parse parse) {
  // Parsed may be wider than T; the parser's own limit must then ensure that the cast loses
  // nothing.
  Parsed v{};
  if (ParseStatus st = parse(text, &v); st != ParseStatus::kOk) return statusError(st);
  *p = static_cast<T>(v);
  return Error();
}

}  // namespace

namespace detail {

Error setFrom(const std::string& text, bool* p) { return setWith<bool, bool>(text, p, ParseBool); }

// Any text is accepted, the empty one included.
Error setFrom(const std::string& text, std::string* p) {
  *p = text;
  return Error();
}

Error setFrom(const std::string& text, int* p) {
  // The limit of 32 bits makes 99999999999 a range error before the 64-bit result is narrowed to
  // int.
  return setWith<int, std::int64_t>(
      text, p, [](std::string_view s, std::int64_t* v) { return ParseInt(s, 32, v); });
}

Error setFrom(const std::string& text, std::int64_t* p) {
  return setWith<std::int64_t, std::int64_t>(
      text, p, [](std::string_view s, std::int64_t* v) { return ParseInt(s, 64, v); });
}

Error setFrom(const std::string& text, std::uint64_t* p) {
  return setWith<std::uint64_t, std::uint64_t>(
      text, p, [](std::string_view s, std::uint64_t* v) { return ParseUint(s, 64, v); });
}

Error setFrom(const std::string& text, double* p) {
  return setWith<double, double>(text, p, ParseFloat);
}

Error setFrom(const std::string& text, std::chrono::nanoseconds* p) {
  // The parser counts in nanoseconds: "1.5us" gives 1500.
  return setWith<std::chrono::nanoseconds, std::int64_t>(text, p, ParseDuration);
}

std::string textOf(bool v) { return v ? "true" : "false"; }
std::string textOf(const std::string& v) { return v; }
std::string textOf(int v) { return std::to_string(v); }
std::string textOf(std::int64_t v) { return std::to_string(v); }
std::string textOf(std::uint64_t v) { return std::to_string(v); }
std::string textOf(double v) { return FormatFloat(v); }
std::string textOf(std::chrono::nanoseconds v) { return FormatDuration(v); }

}  // namespace detail

Error RangedInt64Value::Set(const std::string& text) {
  std::int64_t v = 0;
  if (Error err = detail::setFrom(text, &v); !err.ok()) return err;
  if (v < min_ || v > max_) return Error("value out of range");
  *p_ = v;
  return Error();
}

}  // namespace px::config
