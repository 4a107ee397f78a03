#include "config/config.h"

#include <algorithm>
#include <iostream>

#include "base/exit.h"
#include "base/gofmt.h"
#include "config/process_env.h"
#include "config/split.h"

namespace px::config {

namespace {

// The switches shared by every Config of the process.
bool gVersion = false;
bool gHelp = false;  // also -h
bool gHelpJSON = false;

std::vector<std::string>& processArgs() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

void SetProcessArgs(int argc, const char* const* argv) {
  processArgs() = processArguments(argc, argv);
}

void Config::Init() {
  createOptionSet();
  bundleHits_.clear();
  sources_.clear();
}

void Config::createOptionSet() {
  if (!options_) {
    options_ = std::make_unique<OptionSet>();
    options_->Own(std::make_unique<StringValue>(&ConfigFile, ConfigFile), "config-file",
                  "Read configuration from this array of files");
    options_->Own(std::make_unique<StringValue>(&ParameterStorePrefix, ParameterStorePrefix),
                  "parameter-store-prefix", "Parameter store prefixes comma separated");
    options_->Own(std::make_unique<BoolValue>(&gVersion, false), "version",
                  "Show version and exit");
    options_->Own(std::make_unique<BoolValue>(&gHelp, false), "help", "Show this usage message");
    options_->Own(std::make_unique<BoolValue>(&gHelp, false), "h", "Show this usage message");
    options_->Own(std::make_unique<BoolValue>(&gHelpJSON, false), "help-json",
                  "Show this usage message as JSON");
    Hide({"h"});
    sensitive_.clear();
  }
}

void Config::BoolVar(bool* p, const std::string& name, bool def, const std::string& usage) {
  createOptionSet();
  options_->Own(std::make_unique<BoolValue>(p, def), name, usage);
}
void Config::StringVar(std::string* p, const std::string& name, const std::string& def,
                       const std::string& usage) {
  createOptionSet();
  options_->Own(std::make_unique<StringValue>(p, def), name, usage);
}
void Config::IntVar(int* p, const std::string& name, int def, const std::string& usage) {
  createOptionSet();
  options_->Own(std::make_unique<IntValue>(p, def), name, usage);
}
void Config::Int64Var(std::int64_t* p, const std::string& name, std::int64_t def,
                      const std::string& usage) {
  createOptionSet();
  options_->Own(std::make_unique<Int64Value>(p, def), name, usage);
}
void Config::Int64RangeVar(std::int64_t* p, const std::string& name, std::int64_t def,
                           std::int64_t min, std::int64_t max, const std::string& usage) {
  createOptionSet();
  options_->Own(std::make_unique<RangedInt64Value>(p, def, min, max), name, usage);
}
void Config::Uint64Var(std::uint64_t* p, const std::string& name, std::uint64_t def,
                       const std::string& usage) {
  createOptionSet();
  options_->Own(std::make_unique<Uint64Value>(p, def), name, usage);
}
void Config::Float64Var(double* p, const std::string& name, double def,
                        const std::string& usage) {
  createOptionSet();
  options_->Own(std::make_unique<Float64Value>(p, def), name, usage);
}
void Config::DurationVar(std::chrono::nanoseconds* p, const std::string& name,
                         std::chrono::nanoseconds def, const std::string& usage) {
  createOptionSet();
  options_->Own(std::make_unique<DurationValue>(p, def), name, usage);
}
void Config::Var(Value* value, const std::string& name, const std::string& usage) {
  createOptionSet();
  options_->Var(value, name, usage);
}

void Config::Hide(const std::vector<std::string>& names) {
  hidden_.insert(hidden_.end(), names.begin(), names.end());
}

void Config::AddSensitive(const std::vector<std::string>& names) {
  sensitive_.insert(names.begin(), names.end());
}

bool Config::hidden(const std::string& name) const {
  return std::find(hidden_.begin(), hidden_.end(), name) != hidden_.end();
}

Error Config::Parse() { return parse(processArgs(), "cmdline"); }

Error Config::Parse(const std::vector<std::string>& args) { return parse(args, "args"); }

const std::vector<std::string>& Config::Args() const {
  static const std::vector<std::string> none;
  return options_ ? options_->Args() : none;
}

Error Config::parse(const std::vector<std::string>& args, const std::string& source) {
  Init();
  if (EnvPrefix.find('=') != std::string::npos) {
    return Error("invalid character in environment prefix: '='");
  }
  if (Error err = preParse(args, source)) return err;
  if (!ParameterStorePrefix.empty()) {
    if (!NewParameterStore) return Error("Failed to create ssm client");
    Result<std::unique_ptr<ParameterStore>> store = NewParameterStore();
    // The reason (no region, say) tells the operator what to set.
    if (!store) return Error("Failed to create ssm client: " + store.error().Text());
    store_ = std::move(*store);
  }
  for (const char* hits : {"cmdline", "args"}) {
    if (Error err = applyWithSource(hits, bundleHits_[hits])) return err;
  }

  // Options the command line sets to the text they already had keep the source they had.
  std::map<std::string, std::string> snapshot;
  for (const std::string& name : options_->Marks()) {
    snapshot[name] = options_->Lookup(name)->value->String();
  }
  if (Error err = options_->Parse(args)) return err;
  for (const std::string& name : options_->Marks()) {
    auto before = snapshot.find(name);
    std::string was = before == snapshot.end() ? "" : before->second;
    if (options_->Lookup(name)->value->String() != was) sources_[name] = source;
  }

  if (gVersion) {
    out() << Sprintf("%s version %v\n", Name, Version);
    exit(0);
    return Error();
  }

  (void)applyWithSource("environ", Normalize(environment()));
  if (Error err = applyWithSource("environ", bundleHits_["environ"])) return err;

  if (Error err = readConfigFiles()) return err;
  if (Error err = applyWithSource("cfgfile", bundleHits_["cfgfile"])) return err;

  if (!ParameterStorePrefix.empty()) {
    if (!store_) return Error("Failed to create ssm client");  // no client was asked for
    auto values = ReadParameterStore(store_.get(), ParameterStorePrefix);
    if (!values) return values.error();
    (void)applyWithSource("awsps", *values);
  }

  if (gHelpJSON) {
    UsageJSON(false, false);
    exit(0);
  } else if (gHelp) {
    Usage(false);
    exit(0);
  }
  return Error();
}

// Learns which bundle choices the command line, the environment and the configuration files
// make, so that their implied values can be applied right below each source's own values.
// Option values it sets are set again, in precedence order, by the main pass; the set marks,
// the file list and the source record are put back when it ends.
Error Config::preParse(const std::vector<std::string>& args, const std::string& source) {
  struct Restore {
    Config* c;
    std::set<std::string> marks;
    std::string configFile;
    std::map<std::string, std::string> sources;
    ~Restore() {
      c->options_->RestoreMarks(marks);
      c->ConfigFile = configFile;
      c->sources_ = sources;
    }
  } restore{this, options_->Marks(), ConfigFile, sources_};

  std::set<std::string> seen;
  if (Error err = options_->Parse(args)) return err;
  bundleHits_[source] = collectHits(&seen);
  // What the command line chose for the file list and the store paths stands above the
  // environment, as in the main pass.
  std::optional<std::string> argConfigFile, chosenStorePrefix;
  if (options_->IsSet("config-file")) argConfigFile = ConfigFile;
  if (options_->IsSet("parameter-store-prefix")) chosenStorePrefix = ParameterStorePrefix;
  options_->RestoreMarks(restore.marks);

  (void)applyWithSource("environ", Normalize(environment()));
  bundleHits_["environ"] = collectHits(&seen);
  if (!chosenStorePrefix && options_->IsSet("parameter-store-prefix")) {
    chosenStorePrefix = ParameterStorePrefix;  // the environment's choice
  }
  options_->RestoreMarks(restore.marks);
  if (argConfigFile) ConfigFile = *argConfigFile;
  if (chosenStorePrefix) ParameterStorePrefix = *chosenStorePrefix;

  if (Error err = readConfigFiles()) return err;
  bundleHits_["cfgfile"] = collectHits(&seen);
  // A file does not overrule the store paths that the command line or the environment chose:
  // whether a store client is needed is decided on the value that will be in force.
  if (chosenStorePrefix) ParameterStorePrefix = *chosenStorePrefix;
  return Error();
}

std::map<std::string, std::string> Config::collectHits(std::set<std::string>* seen) const {
  std::map<std::string, std::string> hits;
  options_->VisitAll([&](const Option& o) {
    auto* bundle = dynamic_cast<const Bundle*>(o.value);
    if (bundle == nullptr || !options_->IsSet(o.Name) || !seen->insert(o.Name).second) return;
    for (auto& [name, value] : bundle->Assignments()) hits[name] = value;
  });
  return hits;
}

Error Config::applyWithSource(const std::string& source,
                              const std::map<std::string, std::string>& values) {
  Error last;
  for (const auto& [name, text] : values) {
    if (options_->IsSet(name)) continue;
    if (Error err = options_->Set(name, text)) {
      last = err;
      continue;
    }
    sources_[name] = source;
  }
  return last;
}

std::map<std::string, std::string> Config::Normalize(
    const std::vector<std::string>& entries) const {
  const std::string prefix = EnvPrefix + "_";
  std::map<std::string, std::string> values;
  for (const std::string& entry : entries) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq < prefix.size()) continue;
    std::string name = entry.substr(prefix.size(), eq - prefix.size());
    for (char& c : name) {
      if (c == '_') c = '-';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    values[name] = entry.substr(eq + 1);
  }
  return values;
}

void Config::SetMultipleWithSource(const std::string& source,
                                   const std::map<std::string, std::string>& values) {
  if (!options_) return;
  std::map<std::string, std::string> plain, implied;
  options_->VisitAll([&](const Option& o) {
    auto it = values.find(o.Name);
    if (it == values.end()) return;
    auto* bundle = dynamic_cast<Bundle*>(o.value);
    if (bundle == nullptr) {
      plain[o.Name] = it->second;
      return;
    }
    if (!bundle->String().empty() || !bundle->HasChoice(it->second)) return;
    (void)bundle->Set(it->second);
    for (auto& [name, value] : bundle->Assignments()) implied[name] = value;
  });
  (void)applyWithSource(source, plain);
  (void)applyWithSource(source, implied);
}

CurrentOptions Config::CurrentConfig() const {
  CurrentOptions current;
  if (!options_) return current;
  options_->VisitAll([&](const Option& o) {
    auto src = sources_.find(o.Name);
    current[o.Name] = CurrentOption{o.value->String(),
                                    src == sources_.end() ? "" : src->second,
                                    sensitive_.count(o.Name) > 0};
  });
  return current;
}

std::vector<std::string> Config::environment() const {
  return Environment ? *Environment : processEnvironment();
}

std::ostream& Config::out() const { return Stdout ? *Stdout : std::cout; }

void Config::exit(int code) {
  if (ExitProcess) {
    ExitProcess(code);
  } else {
    px::Exit(code);
  }
}

Error Config::readConfigFiles() {
  if (ConfigFile.empty()) return Error();
  for (const std::string& path : SplitComma(ConfigFile)) {
    if (Error err = readConfigFile(path)) return err;
  }
  return Error();
}

}  // namespace px::config
