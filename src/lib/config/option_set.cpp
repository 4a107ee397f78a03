/*
 * Keeps the declared options in a map by name, with a separate list for the order of declaration,
 * and feeds them text from a command line or from single calls. Parse copies the arguments into
 * args_ and parseOne eats them from the front until it returns false, so what remains is the rest
 * of the line. Both routes mark a name in set_ only after its Value has accepted the text.
 */
#include "config/option_set.h"

#include "base/format.h"
#include "base/panic.h"

namespace px::config {

// The default text is taken from the value at this moment, so the value must already hold its
// default. A duplicate name throws before anything is changed.
void OptionSet::Var(Value* value, const std::string& name, const std::string& usage) {
  if (options_.count(name) > 0) throw Panic("option redefined: " + name);
  options_[name] = Option{name, usage, value->String(), value};
  declared_.push_back(name);
}

void OptionSet::Own(std::unique_ptr<Value> value, const std::string& name,
                    const std::string& usage) {
  // Registered before ownership moves: if Var throws on a duplicate, owned_ is unchanged and the
  // new value is freed with the argument.
  Var(value.get(), name, usage);
  owned_.push_back(std::move(value));
}

const Option* OptionSet::Lookup(const std::string& name) const {
  auto it = options_.find(name);
  return it == options_.end() ? nullptr : &it->second;
}

Error OptionSet::Set(const std::string& name, const std::string& text) {
  auto it = options_.find(name);
  if (it == options_.end()) return Errorf(ErrorCode::kNotFound, "no such flag -%s", name);
  // Keeps the text of the value's error but replaces its code.
  if (Error err = it->second.value->Set(text); !err.ok()) {
    return Error(ErrorCode::kInvalidArgument, err.Text());
  }
  set_.insert(name);
  return Error();
}

Error OptionSet::Parse(const std::vector<std::string>& args) {
  args_ = args;
  Error err;
  while (parseOne(&err)) {
  }
  return err;
}

// False with *err untouched is a normal stop; false with *err filled is a failure.
bool OptionSet::parseOne(Error* err) {
  if (args_.empty()) return false;
  const std::string s = args_.front();
  if (s.size() < 2 || s[0] != '-') return false;
  std::size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the options and is consumed
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    *err = Errorf(ErrorCode::kInvalidArgument, "bad flag syntax: %s", s);
    return false;
  }
  // Removed before the lookup, so an unknown option is gone from Args() after the error, while one
  // with bad syntax is still there.
  args_.erase(args_.begin());
  bool hasValue = false;
  std::string value;
  // Splits at the first "=" only: "name=a=b" gives the name "name" and the value "a=b".
  if (std::size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }
  auto it = options_.find(name);
  if (it == options_.end()) {
    *err = Errorf(ErrorCode::kNotFound, "flag provided but not defined: -%s", name);
    return false;
  }
  Value* v = it->second.value;
  if (v->IsBoolFlag()) {
    if (!hasValue) value = "true";
    if (Error e = v->Set(value); !e.ok()) {
      *err = Errorf(ErrorCode::kInvalidArgument, "invalid boolean value %q for -%s: %v", value,
                    name, e);
      return false;
    }
  } else {
    // The next argument is taken even if it starts with "-", so "-n -4" sets -4.
    if (!hasValue && !args_.empty()) {
      value = args_.front();
      args_.erase(args_.begin());
      hasValue = true;
    }
    if (!hasValue) {
      *err = Errorf(ErrorCode::kInvalidArgument, "flag needs an argument: -%s", name);
      return false;
    }
    if (Error e = v->Set(value); !e.ok()) {
      *err =
          Errorf(ErrorCode::kInvalidArgument, "invalid value %q for flag -%s: %v", value, name, e);
      return false;
    }
  }
  set_.insert(name);
  return true;
}

void OptionSet::VisitAll(const std::function<void(const Option&)>& fn) const {
  for (const auto& [name, opt] : options_) fn(opt);
}

void OptionSet::VisitInOrder(const std::function<void(const Option&)>& fn) const {
  for (const std::string& name : declared_) fn(options_.at(name));
}

}  // namespace px::config
