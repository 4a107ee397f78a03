#pragma once
// An option's value: set from text (which may be refused with an error text) and shown as
// text. The basic kinds are bound to a program variable, and declaring one stores the
// default in the variable.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace px::config {

class Value {
 public:
  virtual ~Value() = default;
  virtual Error Set(const std::string& text) = 0;
  virtual std::string String() const = 0;
  // A boolean option may stand alone on the command line and then means true.
  virtual bool IsBoolFlag() const { return false; }
};

class BoolValue : public Value {
 public:
  BoolValue(bool* p, bool def) : p_(p) { *p_ = def; }
  Error Set(const std::string& text) override;
  std::string String() const override;
  bool IsBoolFlag() const override { return true; }

 private:
  bool* p_;
};

class StringValue : public Value {
 public:
  StringValue(std::string* p, std::string def) : p_(p) { *p_ = std::move(def); }
  Error Set(const std::string& text) override;
  std::string String() const override;

 private:
  std::string* p_;
};

class IntValue : public Value {
 public:
  IntValue(int* p, int def) : p_(p) { *p_ = def; }
  Error Set(const std::string& text) override;
  std::string String() const override;

 private:
  int* p_;
};

class Int64Value : public Value {
 public:
  Int64Value(std::int64_t* p, std::int64_t def) : p_(p) { *p_ = def; }
  Error Set(const std::string& text) override;
  std::string String() const override;

 private:
  std::int64_t* p_;
};

class Uint64Value : public Value {
 public:
  Uint64Value(std::uint64_t* p, std::uint64_t def) : p_(p) { *p_ = def; }
  Error Set(const std::string& text) override;
  std::string String() const override;

 private:
  std::uint64_t* p_;
};

class Float64Value : public Value {
 public:
  Float64Value(double* p, double def) : p_(p) { *p_ = def; }
  Error Set(const std::string& text) override;
  std::string String() const override;

 private:
  double* p_;
};

class DurationValue : public Value {
 public:
  DurationValue(std::chrono::nanoseconds* p, std::chrono::nanoseconds def) : p_(p) { *p_ = def; }
  Error Set(const std::string& text) override;
  std::string String() const override;

 private:
  std::chrono::nanoseconds* p_;
};

}  // namespace px::config
