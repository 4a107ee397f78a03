#pragma once
// The table of declared options and the command-line parser.
//
// An option is "-name" or "--name"; its value follows as -name=value or, for all kinds but
// boolean, as the next argument. A boolean alone means true. Parsing stops at the first
// argument that is not an option, at a lone "-", or after "--"; the rest stays in Args().
// Options may be repeated: the last one wins. An option that was set successfully, from any
// source, is marked set.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/value.h"

namespace px::config {

struct Option {
  std::string Name;
  std::string Usage;
  std::string DefValue;  // text form of the value when it was declared
  Value* value = nullptr;
};

class OptionSet {
 public:
  // Declares an option; the set keeps `value` but does not own it. Declaring a name twice is
  // a programming error (px::Panic).
  void Var(Value* value, const std::string& name, const std::string& usage);
  // Declares an option whose value the set owns.
  void Own(std::unique_ptr<Value> value, const std::string& name, const std::string& usage);

  const Option* Lookup(const std::string& name) const;
  bool IsSet(const std::string& name) const { return set_.count(name) > 0; }

  // Sets a declared option from text and marks it set. Fails with kNotFound ("no such flag
  // -<name>") for a name not declared, kInvalidArgument for a text the option refuses.
  Error Set(const std::string& name, const std::string& text);

  // Parses a command line; the first error ends it.
  Error Parse(const std::vector<std::string>& args);
  // The arguments left after the last Parse.
  const std::vector<std::string>& Args() const { return args_; }

  // Every declared option, in ascending order of name.
  void VisitAll(const std::function<void(const Option&)>& fn) const;
  // Every declared option, in the order of declaration.
  void VisitInOrder(const std::function<void(const Option&)>& fn) const;

  const std::set<std::string>& Marks() const { return set_; }
  void RestoreMarks(std::set<std::string> marks) { set_ = std::move(marks); }

 private:
  // Parses the option at the front of args_. False when parsing stops there.
  bool parseOne(Error* err);

  std::map<std::string, Option> options_;
  std::vector<std::string> declared_;  // names in the order of declaration
  std::set<std::string> set_;
  std::vector<std::unique_ptr<Value>> owned_;
  std::vector<std::string> args_;
};

}  // namespace px::config
