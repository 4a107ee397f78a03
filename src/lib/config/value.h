#pragma once
// An option's value: set from text (which may be refused with an error text) and shown as
// text. The basic kinds are bound to a program variable, and declaring one stores the
// default in the variable.

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace px::config {

class Value {
 public:
  virtual ~Value() = default;
  virtual Error Set(const std::string& text) = 0;
  virtual std::string String() const = 0;
  // A boolean option may stand alone on the command line and then means true.
  virtual bool IsBoolFlag() const { return false; }
  // An integer option takes a JSON integer from a configuration file as that integer.
  virtual bool IsInteger() const { return false; }
};

namespace detail {
// Text to value and back for each kind an option can be bound to. A refused text leaves the
// variable as it was and gives "parse error" or "value out of range".
Error setFrom(const std::string& text, bool* p);
Error setFrom(const std::string& text, std::string* p);
Error setFrom(const std::string& text, int* p);
Error setFrom(const std::string& text, std::int64_t* p);
Error setFrom(const std::string& text, std::uint64_t* p);
Error setFrom(const std::string& text, double* p);
Error setFrom(const std::string& text, std::chrono::nanoseconds* p);
std::string textOf(bool v);
std::string textOf(const std::string& v);
std::string textOf(int v);
std::string textOf(std::int64_t v);
std::string textOf(std::uint64_t v);
std::string textOf(double v);
std::string textOf(std::chrono::nanoseconds v);
}  // namespace detail

// An option bound to a program variable of type T.
template <class T>
class BoundValue : public Value {
 public:
  BoundValue(T* p, T def) : p_(p) { *p_ = std::move(def); }
  Error Set(const std::string& text) override { return detail::setFrom(text, p_); }
  std::string String() const override { return detail::textOf(*p_); }
  bool IsBoolFlag() const override { return std::is_same_v<T, bool>; }
  bool IsInteger() const override {
    return std::is_same_v<T, int> || std::is_same_v<T, std::int64_t> ||
           std::is_same_v<T, std::uint64_t>;
  }

 private:
  T* p_;
};

// A 64-bit integer option whose value must lie within [min, max], for a number that is later
// scaled and must not overflow then; a text outside gives "value out of range".
class RangedInt64Value : public Value {
 public:
  RangedInt64Value(std::int64_t* p, std::int64_t def, std::int64_t min, std::int64_t max)
      : p_(p), min_(min), max_(max) {
    *p_ = def;
  }
  Error Set(const std::string& text) override;
  std::string String() const override { return detail::textOf(*p_); }
  bool IsInteger() const override { return true; }

 private:
  std::int64_t* p_;
  std::int64_t min_, max_;
};

using BoolValue = BoundValue<bool>;
using StringValue = BoundValue<std::string>;
using IntValue = BoundValue<int>;
using Int64Value = BoundValue<std::int64_t>;
using Uint64Value = BoundValue<std::uint64_t>;
using Float64Value = BoundValue<double>;  // shown in the shortest form, 1e+06 for a million
using DurationValue = BoundValue<std::chrono::nanoseconds>;  // shown as in 1m30s

}  // namespace px::config
