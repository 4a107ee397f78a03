#pragma once
// Text forms of values as the agent's log lines and error texts use them: printf verbs plus
// %v (a value's natural form), %q (a quoted text) and %#v; durations as in 1m30s; lists as
// "[a b]"; maps as "map[k:v]"; floats in their shortest round-trip form.
//
//   px::Sprintf("checkin %s took %v", name, std::chrono::milliseconds(1500))
//     == "checkin x took 1.5s"

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace px {

// Go text of a duration in nanoseconds: "0s", "1.5µs", "500ms", "1m30s", "1h0m0s".
std::string FormatDuration(std::int64_t nanoseconds);
template <class Rep, class Period>
std::string FormatDuration(std::chrono::duration<Rep, Period> d) {
  return FormatDuration(
      static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()));
}

// Double-quoted text with escapes for quotes, backslashes, control and invalid bytes.
std::string Quote(std::string_view s);

// Shortest text that reads back as the same double, %g style: "1e+06", "0.1", "123456", "NaN",
// "+Inf", "-Inf".
std::string FormatFloat(double v);

// One operand of Sprintf, reduced to a small set of kinds.
struct FmtArg {
  enum Kind { kBool, kInt, kUint, kFloat, kString, kOther, kNilError };
  Kind kind = kOther;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string s;      // text of kString; natural (%v) text of kOther
  std::string sharp;  // %#v text of kOther when it differs from s
};

template <class T>
concept HasString = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};

template <class T>
FmtArg MakeArg(const T& v);

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

std::string NaturalText(const FmtArg& a);
}  // namespace detail

template <class T>
FmtArg MakeArg(const T& v) {
  using D = std::decay_t<T>;
  FmtArg a;
  a.kind = FmtArg::kOther;
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = FmtArg::kBool;
    a.b = v;
  } else if constexpr (std::is_same_v<D, char>) {
    a.kind = FmtArg::kString;
    a.s = std::string(1, v);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = FmtArg::kInt;
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = FmtArg::kUint;
    a.u = v;
  } else if constexpr (std::is_enum_v<D>) {
    a.kind = FmtArg::kInt;
    a.i = static_cast<std::int64_t>(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = FmtArg::kFloat;
    a.f = v;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    a.kind = FmtArg::kString;
    a.s = std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<D, Error>) {
    if (!v.ok()) {
      a.kind = FmtArg::kString;
      a.s = v.Text();
    } else {
      a.kind = FmtArg::kNilError;
      a.s = "<nil>";
    }
  } else if constexpr (std::is_base_of_v<std::exception, D>) {
    a.kind = FmtArg::kString;
    a.s = v.what();
  } else if constexpr (detail::IsDuration<D>::value) {
    a.s = FormatDuration(v);
  } else if constexpr (HasString<D>) {
    a.kind = FmtArg::kString;
    a.s = v.String();
  } else if constexpr (detail::IsVector<D>::value) {
    a.s = "[";
    bool first = true;
    for (const auto& e : v) {
      if (!first) a.s += ' ';
      first = false;
      a.s += detail::NaturalText(MakeArg(e));
    }
    a.s += ']';
  } else if constexpr (detail::IsMap<D>::value) {
    a.s = "map[";
    bool first = true;
    for (const auto& [k, val] : v) {
      if (!first) a.s += ' ';
      first = false;
      a.s += detail::NaturalText(MakeArg(k));
      a.s += ':';
      a.s += detail::NaturalText(MakeArg(val));
    }
    a.s += ']';
  } else if constexpr (std::is_pointer_v<D>) {
    a.kind = FmtArg::kUint;
    a.u = reinterpret_cast<std::uintptr_t>(v);
  } else {
    static_assert(sizeof(D) == 0, "px::Sprintf: no text form for this type");
  }
  return a;
}

std::string SprintfArgs(std::string_view format, const FmtArg* args, std::size_t n);
// Operands joined as text, with a space between two operands only when neither is text.
std::string SprintArgs(const FmtArg* args, std::size_t n);
// Operands separated by one space, with a line break appended.
std::string SprintlnArgs(const FmtArg* args, std::size_t n);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return SprintfArgs(format, nullptr, 0);
  } else {
    const FmtArg list[] = {MakeArg(args)...};
    return SprintfArgs(format, list, sizeof...(A));
  }
}

template <class... A>
std::string Sprint(const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return {};
  } else {
    const FmtArg list[] = {MakeArg(args)...};
    return SprintArgs(list, sizeof...(A));
  }
}

template <class... A>
std::string Sprintln(const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return "\n";
  } else {
    const FmtArg list[] = {MakeArg(args)...};
    return SprintlnArgs(list, sizeof...(A));
  }
}

// An Error whose text is formatted with Sprintf; kInternal unless a code is given.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  return Error(Sprintf(format, args...));
}
template <class... A>
Error Errorf(ErrorCode code, std::string_view format, const A&... args) {
  return Error(code, Sprintf(format, args...));
}

}  // namespace px
