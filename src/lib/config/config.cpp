/*
 * Gathers option values from layered sources, going from the strongest to the weakest and using
 * the option set's marks to keep a weaker source from replacing what a stronger one set. Parsing
 * takes two passes: preParse tries the command line, environment and files to learn which bundles
 * they choose, then puts the marks back, and the main pass in parse applies each source together
 * with the values its bundles imply. The marks outlive Parse, so values handed to
 * SetMultipleWithSource later fill only the options still unset. Problems that need not stop the
 * program collect as warnings until TakeWarnings fetches them.
 */
#include "config/config.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "base/exit.h"
#include "base/format.h"
#include "config/split.h"
#include "platform/process.h"

namespace px::config {

namespace {

// The switches shared by every Config of the process.
bool gVersion = false;
bool gHelp = false;  // also -h
bool gHelpJSON = false;

// The list is built on first use, so it exists even when it is asked for during static
// initialization.
std::vector<std::string>& processArgs() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

// Has to run before the Parse without arguments, which otherwise works on an empty list.
void SetProcessArgs(int argc, const char* const* argv) {
  processArgs() = platform::ProcessArguments(argc, argv);
}

const std::vector<std::string>& ProcessArgs() { return processArgs(); }

// Runs again at the start of every parse. Declared options survive that, because the option set is
// built only once; just the bundle hits, sources and origins start afresh.
void Config::Init() {
  createOptionSet();
  bundleHits_.clear();
  sources_.clear();
  origins_.clear();
}

void Config::createOptionSet() {
  // The present ConfigFile and ParameterStorePrefix become the defaults of their options, so a
  // program fills in both fields before its first Init or declaration.
  if (!options_) {
    options_ = std::make_unique<OptionSet>();
    options_->Own(std::make_unique<StringValue>(&ConfigFile, ConfigFile), "config-file",
                  "Read configuration from this array of files");
    options_->Own(std::make_unique<StringValue>(&ParameterStorePrefix, ParameterStorePrefix),
                  "parameter-store-prefix", "Parameter store prefixes comma separated");
    options_->Own(std::make_unique<BoolValue>(&gVersion, false), "version",
                  "Show version and exit");
    options_->Own(std::make_unique<BoolValue>(&gHelp, false), "help", "Show this usage message");
    // Shares its variable with help, so either spelling asks for the same usage text.
    options_->Own(std::make_unique<BoolValue>(&gHelp, false), "h", "Show this usage message");
    options_->Own(std::make_unique<BoolValue>(&gHelpJSON, false), "help-json",
                  "Show this usage message as JSON");
    Hide({"h"});
    // Sensitive names count from the creation of the set onwards, so AddSensitive belongs after
    // Init or the first declaration.
    sensitive_.clear();
  }
}

void Config::own(std::unique_ptr<Value> value, const std::string& name, const std::string& usage) {
  createOptionSet();
  options_->Own(std::move(value), name, usage);
}

void Config::BoolVar(bool* p, const std::string& name, bool def, const std::string& usage) {
  own(std::make_unique<BoolValue>(p, def), name, usage);
}
void Config::StringVar(std::string* p, const std::string& name, const std::string& def,
                       const std::string& usage) {
  own(std::make_unique<StringValue>(p, def), name, usage);
}
void Config::IntVar(int* p, const std::string& name, int def, const std::string& usage) {
  own(std::make_unique<IntValue>(p, def), name, usage);
}
void Config::Int64Var(std::int64_t* p, const std::string& name, std::int64_t def,
                      const std::string& usage) {
  own(std::make_unique<Int64Value>(p, def), name, usage);
}
void Config::Int64RangeVar(std::int64_t* p, const std::string& name, std::int64_t def,
                           std::int64_t min, std::int64_t max, const std::string& usage) {
  own(std::make_unique<RangedInt64Value>(p, def, min, max), name, usage);
}
void Config::Uint64Var(std::uint64_t* p, const std::string& name, std::uint64_t def,
                       const std::string& usage) {
  own(std::make_unique<Uint64Value>(p, def), name, usage);
}
void Config::Float64Var(double* p, const std::string& name, double def, const std::string& usage) {
  own(std::make_unique<Float64Value>(p, def), name, usage);
}
void Config::DurationVar(std::chrono::nanoseconds* p, const std::string& name,
                         std::chrono::nanoseconds def, const std::string& usage) {
  own(std::make_unique<DurationValue>(p, def), name, usage);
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

void Config::CommandLineOnly(const std::vector<std::string>& names) {
  commandLineOnly_.insert(names.begin(), names.end());
}

bool Config::hidden(const std::string& name) const {
  return std::find(hidden_.begin(), hidden_.end(), name) != hidden_.end();
}

// The label serves twice: it is recorded as the source of the options, and it is the key under
// which preParse files the bundle hits of these arguments.
Error Config::Parse() { return parse(processArgs(), "cmdline"); }

Error Config::Parse(const std::vector<std::string>& args) { return parse(args, "args"); }

const std::vector<std::string>& Config::Args() const {
  // Gives the returned reference something lasting to point to before the option set exists.
  static const std::vector<std::string> none;
  return options_ ? options_->Args() : none;
}

Error Config::parse(const std::vector<std::string>& args, const std::string& source) {
  Init();
  // A variable's name ends at its first '=', so a prefix containing one could never match an
  // entry.
  if (EnvPrefix.find('=') != std::string::npos) {
    return Error("invalid character in environment prefix: '='");
  }
  warnings_.clear();
  if (Error err = preParse(args, source); !err.ok()) return err;
  warnings_.clear();  // the main pass below meets the same names again
  // Unlike the file list, the store prefix is left by preParse at the value it settled on, which
  // is what this test needs.
  if (!ParameterStorePrefix.empty()) {
    if (!NewParameterStore) return Error("Failed to create ssm client");
    Result<std::unique_ptr<ParameterStore>> store = NewParameterStore();
    // The reason (no region, say) tells the operator what to set.
    if (!store.ok()) return Error("Failed to create ssm client: " + store.error().Text());
    store_ = std::move(*store);
  }
  // Implied values go in before the arguments are parsed, so that an explicit option replaces
  // them: with a bundle implying log-level=2 and an argument giving 5, the option holds 2 for a
  // moment and ends at 5. Only the key matching this call's source has hits; the other yields an
  // empty map.
  for (const char* hits : {"cmdline", "args"}) {
    if (Error err = applyWithSource(hits, bundleHits_[hits]); !err.ok()) return err;
  }

  // Options the command line sets to the text they already had keep the source they had.
  std::map<std::string, std::string> snapshot;
  for (const std::string& name : options_->Marks()) {
    snapshot[name] = options_->Lookup(name)->value->String();
  }
  if (Error err = options_->Parse(args); !err.ok()) return err;
  for (const std::string& name : options_->Marks()) {
    auto before = snapshot.find(name);
    // An option with no earlier mark is compared with an empty text, so any non-empty value from
    // the command line records the source.
    std::string was = before == snapshot.end() ? "" : before->second;
    if (options_->Lookup(name)->value->String() != was) sources_[name] = source;
  }

  // Comes before applyEnvironment, so a refused environment value does not keep the version from
  // being shown. A configuration file that failed in preParse has already ended the call.
  if (gVersion) {
    out() << Sprintf("%s version %v\n", Name, Version);
    exit(0);
    return Error();
  }

  // From here the order within a source is the reverse of the command line's. applyWithSource
  // skips marked options, so a source's own values go in first and its bundles then fill only what
  // is still unset.
  if (Error err = applyEnvironment(); !err.ok()) return err;
  if (Error err = applyWithSource("environ", bundleHits_["environ"]); !err.ok()) return err;

  if (Error err = readConfigFiles(); !err.ok()) return err;
  if (Error err = applyWithSource("cfgfile", bundleHits_["cfgfile"]); !err.ok()) return err;

  if (!ParameterStorePrefix.empty()) {
    if (!store_) return Error("Failed to create ssm client");  // no client was asked for
    auto values = ReadParameterStore(store_.get(), ParameterStorePrefix);
    if (!values.ok()) return values.error();
    // Store paths may be shared by several programs: names that are not options here are
    // theirs. A value refused here is reported and left out, as the store's values stand
    // below every local source.
    for (const auto& [name, text] : *values) {
      if (options_->IsSet(name) || !options_->Lookup(name)) continue;
      if (refusedAsNotCommandLine("parameter store", name)) continue;
      if (Error err = options_->Set(name, text); !err.ok()) {
        warnings_.push_back(
            Sprintf("parameter store: invalid value %q for %s: %v; ignored", text, name, err));
        continue;
      }
      sources_[name] = "awsps";
    }
  }

  // Help waits until all sources are in, so the usage text can show the values in force. When both
  // forms are asked for, JSON wins.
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
    std::map<std::string, std::string> origins;
    // Runs on every return, early errors included. The bundle hits and the store prefix are left
    // out because they are what this pass is meant to deliver.
    ~Restore() {
      c->options_->RestoreMarks(marks);
      c->ConfigFile = configFile;
      c->sources_ = sources;
      c->origins_ = origins;
    }
  } restore{this, options_->Marks(), ConfigFile, sources_, origins_};

  // Remembers bundles already chosen by a stronger source, so a choice the environment or a file
  // makes for the same bundle adds no hits.
  std::set<std::string> seen;
  if (Error err = options_->Parse(args); !err.ok()) return err;
  bundleHits_[source] = collectHits(&seen);
  // What the command line chose for the file list and the store paths stands above the
  // environment, as in the main pass.
  std::optional<std::string> argConfigFile, chosenStorePrefix;
  if (options_->IsSet("config-file")) argConfigFile = ConfigFile;
  if (options_->IsSet("parameter-store-prefix")) chosenStorePrefix = ParameterStorePrefix;
  // Dropping the marks between sources lets the next source set its options and makes collectHits
  // see that source's choices alone.
  options_->RestoreMarks(restore.marks);

  std::map<std::string, std::string> env = Normalize(environment());
  // Removed without a warning here; applyEnvironment reports these names in the main pass.
  for (const std::string& name : commandLineOnly_) env.erase(name);
  (void)applyWithSource("environ", env);
  bundleHits_["environ"] = collectHits(&seen);
  if (!chosenStorePrefix && options_->IsSet("parameter-store-prefix")) {
    chosenStorePrefix = ParameterStorePrefix;  // the environment's choice
  }
  options_->RestoreMarks(restore.marks);
  // The environment pass may have overwritten both variables, so the stronger choices are put back
  // before the file list is used.
  if (argConfigFile) ConfigFile = *argConfigFile;
  if (chosenStorePrefix) ParameterStorePrefix = *chosenStorePrefix;

  if (Error err = readConfigFiles(); !err.ok()) return err;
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
    // The order of the tests matters: a bundle enters `seen` only once it is known to be set in
    // this pass. Otherwise an unset bundle would block a weaker source that does choose it.
    if (bundle == nullptr || !options_->IsSet(o.Name) || !seen->insert(o.Name).second) return;
    // When two bundles of one source imply the same option, the one visited later decides.
    for (auto& [name, value] : bundle->Assignments()) hits[name] = value;
  });
  return hits;
}

Error Config::applyWithSource(const std::string& source,
                              const std::map<std::string, std::string>& values) {
  // A refused value does not stop the loop: the rest are still applied and the last error is
  // returned. preParse relies on this to find bundle choices that follow a bad value.
  Error last;
  for (const auto& [name, text] : values) {
    if (options_->IsSet(name)) continue;
    if (Error err = options_->Set(name, text); !err.ok()) {
      last = err;
      continue;
    }
    sources_[name] = source;
  }
  return last;
}

std::map<std::string, Config::EnvValue> Config::environmentValues(
    const std::vector<std::string>& entries) const {
  // With EnvPrefix "PX", the entry PX_LOG_LEVEL=5 has its '=' at index 12. The nine characters
  // after "PX_" become log-level, and the full variable name is kept for messages. The prefix
  // itself must match in case.
  const std::string prefix = EnvPrefix + "_";
  std::map<std::string, EnvValue> values;
  for (const std::string& entry : entries) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq < prefix.size()) continue;
    std::string name = entry.substr(prefix.size(), eq - prefix.size());
    for (char& c : name) {
      if (c == '_') c = '-';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Splitting at the first '=' keeps later ones in the value. Variables that differ only in the
    // case of their names after the prefix share one key, and the last entry wins.
    values[name] = EnvValue{entry.substr(0, eq), entry.substr(eq + 1)};
  }
  return values;
}

std::map<std::string, std::string> Config::Normalize(
    const std::vector<std::string>& entries) const {
  std::map<std::string, std::string> values;
  for (auto& [name, v] : environmentValues(entries)) values[name] = v.value;
  return values;
}

// A value the environment gives that its option refuses ends Parse, as one from the command
// line or a file does: an agent started with it would run on a setting nobody chose.
Error Config::applyEnvironment() {
  for (const auto& [name, v] : environmentValues(environment())) {
    const std::string where = "environment variable " + v.variable;
    if (!options_->Lookup(name)) {
      warnUnknown(where, name);
      continue;
    }
    // The mark is tested first, so a value overruled by the command line is neither checked nor
    // reported, even when the option would refuse it.
    if (options_->IsSet(name) || refusedAsNotCommandLine(where, name)) continue;
    if (Error err = options_->Set(name, v.value); !err.ok()) {
      return Errorf("%s: invalid value %q for %s: %v", where, v.value, name, err);
    }
    sources_[name] = "environ";
    origins_[name] = v.variable;
  }
  return Error();
}

void Config::warnUnknown(const std::string& where, const std::string& name) {
  std::string line = Sprintf("%s: %q names no option; ignored", where, name);
  std::string near = NearestOption(name);
  if (!near.empty()) line += " (did you mean " + near + "?)";
  warnings_.push_back(std::move(line));
}

// Adds the warning as a side effect of the test, so callers ask only about options that are still
// unset; a value the command line has already overruled then causes no message.
bool Config::refusedAsNotCommandLine(const std::string& where, const std::string& name) {
  if (commandLineOnly_.count(name) == 0) return false;
  warnings_.push_back(
      Sprintf("%s: %s can be given on the command line only; ignored", where, name));
  return true;
}

std::vector<std::string> Config::TakeWarnings() { return std::exchange(warnings_, {}); }

std::string Config::Origin(const std::string& name) const {
  auto it = origins_.find(name);
  return it == origins_.end() ? "" : it->second;
}

namespace {

// Edits between two names, a swap of two neighbouring letters counting as one.
std::size_t editDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b; row and
  // column 0 stand for the empty text, reached by insertions or deletions alone.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // For "levle" and "level" the last two letters are crossed, so the result is d[3][3] + 1 = 1
      // instead of the 2 that separate edits would cost.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string Config::NearestOption(const std::string& name) const {
  // Names longer than any option are no typo of one; this also bounds the work.
  if (!options_ || name.empty() || name.size() > 64) return "";
  std::string best;
  std::size_t bestDistance = 3;  // at most two edits, and no more than a third of the name
  options_->VisitAll([&](const Option& o) {
    if (o.Name.size() < 2) return;  // the one-letter alias of help
    std::size_t d = editDistance(name, o.Name);
    // A name of five letters may be one edit off, and two edits need at least six letters. The
    // strict comparison keeps the first option visited when several are equally near.
    if (d < bestDistance && d * 3 <= name.size()) {
      best = o.Name;
      bestDistance = d;
    }
  });
  return best;
}

void Config::SetMultipleWithSource(const std::string& source,
                                   const std::map<std::string, std::string>& values,
                                   const std::string& whereGiven) {
  if (!options_) return;
  const std::string where = whereGiven.empty() ? "source " + source : whereGiven;
  std::map<std::string, std::string> plain, implied;
  // Unknown names need a loop of their own, because the visit below meets only declared options.
  for (const auto& [name, text] : values) {
    if (!options_->Lookup(name)) warnUnknown(where, name);
  }
  options_->VisitAll([&](const Option& o) {
    auto it = values.find(o.Name);
    if (it == values.end()) return;
    if (!options_->IsSet(o.Name) && refusedAsNotCommandLine(where, o.Name)) return;
    auto* bundle = dynamic_cast<Bundle*>(o.value);
    if (bundle == nullptr) {
      plain[o.Name] = it->second;
      return;
    }
    // A bundle that already has a choice keeps it, so a later source cannot mix the assignments of
    // two choices.
    if (!bundle->String().empty() || !bundle->HasChoice(it->second)) return;
    (void)bundle->Set(it->second);
    for (auto& [name, value] : bundle->Assignments()) implied[name] = value;
  });
  // Plain values go first and mark their options. If the caller gives log-level=5 and a bundle
  // choice implying log-level=2, the 5 is set and the 2 is skipped.
  for (const auto* group : {&plain, &implied}) {
    for (const auto& [name, text] : *group) {
      if (options_->IsSet(name)) continue;
      if (Error err = options_->Set(name, text); !err.ok()) {
        warnings_.push_back(
            Sprintf("%s: invalid value %q for %s: %v; ignored", where, text, name, err));
        continue;
      }
      sources_[name] = source;
    }
  }
}

CurrentOptions Config::CurrentConfig() const {
  CurrentOptions current;
  if (!options_) return current;
  options_->VisitAll([&](const Option& o) {
    auto src = sources_.find(o.Name);
    // The text is given unmasked even for sensitive options; whoever prints it has to heed the
    // flag. An option left at its default has an empty source.
    current[o.Name] = CurrentOption{o.value->String(), src == sources_.end() ? "" : src->second,
                                    sensitive_.count(o.Name) > 0};
  });
  return current;
}

std::vector<DeclaredOption> Config::Declared() const {
  std::vector<DeclaredOption> declared;
  if (!options_) return declared;
  options_->VisitInOrder([&](const Option& o) {
    declared.push_back({o.Name, o.DefValue, o.Usage, hidden(o.Name), sensitive_.count(o.Name) > 0});
  });
  return declared;
}

std::vector<std::string> Config::environment() const {
  // An Environment that is present but empty means no variables at all; only an unset one falls
  // back to the process's own.
  return Environment ? *Environment : platform::ProcessEnvironment();
}

std::ostream& Config::out() const { return Stdout ? *Stdout : std::cout; }

void Config::exit(int code) {
  // A supplied hook may return, which is why parse returns right after calling this instead of
  // carrying on.
  if (ExitProcess) {
    ExitProcess(code);
  } else {
    px::Exit(code);
  }
}

Error Config::readConfigFiles() {
  if (ConfigFile.empty()) return Error();
  // Files are read in the order listed, and the first failure ends the reading. This happens twice
  // for each Parse, once in preParse and once in the main pass.
  for (const std::string& path : SplitComma(ConfigFile)) {
    if (Error err = readConfigFile(path); !err.ok()) return err;
  }
  return Error();
}

}  // namespace px::config
