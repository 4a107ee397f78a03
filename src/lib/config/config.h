#pragma once
// The layered configuration of a program: typed options gathered from the command line, the
// environment, JSON configuration files, a parameter store and values applied later, with a
// fixed precedence, the source that set each option, a usage text and a JSON description.
//
// Precedence, highest first: the command line; values implied by bundle choices made on the
// command line; the environment (<EnvPrefix>_<NAME>, any case, "_" for "-"); values implied
// by bundles chosen there; configuration files (the first file that names an option wins);
// values implied by bundles chosen there; the parameter store; SetMultipleWithSource; the
// declared default. A source never overrides an option that a higher one has set.
//
//   px::config::Config c;
//   c.Name = "prog"; c.EnvPrefix = "PROG";
//   c.Init();
//   c.IntVar(&level, "log-level", 4, "Logging level");
//   if (px::Error err = c.Parse()) px::log::Fatalf("%v", err);

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/bundle.h"
#include "config/option_set.h"
#include "config/parameter_store.h"
#include "config/string_choose.h"
#include "config/string_slice.h"
#include "config/value.h"

namespace px::config {

using Version = std::string;

// One option's effective state.
struct CurrentOption {
  std::string Value;
  std::string Source;  // "cmdline", "args", "environ", "cfgfile", "awsps", a caller's name, or
                       // empty when no source set it
  bool Sensitive = false;
};
using CurrentOptions = std::map<std::string, CurrentOption>;

// One declared option as the usage text describes it.
struct DeclaredOption {
  std::string Name;
  std::string Default;  // the default's text, as the usage text prints it
  std::string Usage;
  bool Hidden = false;     // left out of the usage text and the plain JSON description
  bool Sensitive = false;  // its value is masked
  bool operator==(const DeclaredOption&) const = default;
};

// The command line of the process as main receives it (the program name first); Parse()
// reads the arguments after the program name.
// The program's main registers it.
void SetProcessArgs(int argc, const char* const* argv);
// The arguments after the program name, as registered.
const std::vector<std::string>& ProcessArgs();

class Config {
 public:
  Config() = default;
  Config(const Config&) = delete;  // options are bound to the fields below
  Config& operator=(const Config&) = delete;

  std::string Name;
  config::Version Version;
  std::string Synopsis;
  std::string ConfigFile;            // comma-separated files; default of config-file
  std::string EnvPrefix;             // prefix of the environment variables
  std::string ParameterStorePrefix;  // comma-separated store paths; default of
                                     // parameter-store-prefix

  // Where Parse and the usage output reach outside; the process's own by default.
  std::optional<std::vector<std::string>> Environment;  // NAME=value entries
  ParameterStoreFactory NewParameterStore;  // unset: a store prefix fails to make a client
  std::ostream* Stdout = nullptr;           // standard output when unset
  std::function<void(int)> ExitProcess;     // px::Exit when unset; Parse returns if it does
  // How the usage text shows an option's current value (sensitive ones aside): as it is when
  // unset. A program whose options may hold credentials inside other text (a password in a
  // URL) hides them here.
  std::function<std::string(const std::string&)> MaskValue;
  // Configuration files shared with other programs, by file name (such as "global.conf"):
  // their members that name no option of this program belong to the others and are not
  // reported. The parameter store is treated as shared too.
  std::set<std::string> SharedFiles;

  // The first call creates the option set with the built-in options (config-file,
  // parameter-store-prefix, version, help, the hidden h, help-json). Every call starts with
  // no bundle hits and no recorded sources.
  void Init();

  // Declaring options; each stores its default in the bound variable.
  void BoolVar(bool* p, const std::string& name, bool def, const std::string& usage);
  void StringVar(std::string* p, const std::string& name, const std::string& def,
                 const std::string& usage);
  void IntVar(int* p, const std::string& name, int def, const std::string& usage);
  void Int64Var(std::int64_t* p, const std::string& name, std::int64_t def,
                const std::string& usage);
  // A 64-bit integer option refused outside [min, max] with "value out of range".
  void Int64RangeVar(std::int64_t* p, const std::string& name, std::int64_t def, std::int64_t min,
                     std::int64_t max, const std::string& usage);
  void Uint64Var(std::uint64_t* p, const std::string& name, std::uint64_t def,
                 const std::string& usage);
  void Float64Var(double* p, const std::string& name, double def, const std::string& usage);
  void DurationVar(std::chrono::nanoseconds* p, const std::string& name,
                   std::chrono::nanoseconds def, const std::string& usage);
  // An option of a custom kind (StringSlice, StringChoose, Bundle); `value` must outlive this.
  void Var(Value* value, const std::string& name, const std::string& usage);

  // Leaves options out of the usage text and of the plain JSON description.
  void Hide(const std::vector<std::string>& names);
  // Masks options' values in the usage text and flags them in CurrentConfig.
  void AddSensitive(const std::vector<std::string>& names);
  // Options that only the command line may set (switches that change what the run does):
  // any other source that names one is reported and left out.
  void CommandLineOnly(const std::vector<std::string>& names);

  // Gathers all sources over the process's command line (source "cmdline") or over `args`
  // (source "args"). Ends the process for version, help and help-json.
  Error Parse();
  Error Parse(const std::vector<std::string>& args);
  // Arguments left after the options.
  const std::vector<std::string>& Args() const;

  // Option values named by the environment entries that carry EnvPrefix + "_".
  std::map<std::string, std::string> Normalize(const std::vector<std::string>& entries) const;

  // Applies values to options that no source has set yet. A value refused or a name that
  // no option answers to is reported (see TakeWarnings) under `where` ("configuration from
  // the API", say; "source <source>" when empty) and left out.
  void SetMultipleWithSource(const std::string& source,
                             const std::map<std::string, std::string>& values,
                             const std::string& where = "");

  // What Parse and SetMultipleWithSource left out without failing, one line each, naming
  // the source, the option and the reason: names that no option answers to in the
  // environment, in a file that is not shared or in values applied later (with the nearest
  // option name when one is close), and values refused from the parameter store or applied
  // later. Returns the lines gathered since the last call.
  std::vector<std::string> TakeWarnings();

  // Where an option's value came from, within its source: the environment variable, the
  // configuration file's path; empty for the other sources.
  std::string Origin(const std::string& name) const;

  // The declared option whose name is nearest to `name` when one is close (a letter or two
  // off, or two letters swapped); empty otherwise.
  std::string NearestOption(const std::string& name) const;

  CurrentOptions CurrentConfig() const;

  // Every declared option, the built-in ones first, in the order of declaration.
  std::vector<DeclaredOption> Declared() const;

  // The usage text on standard output, hidden options only when asked.
  void Usage(bool showHidden);
  // The JSON description on standard output, followed by a line break.
  void UsageJSON(bool withScope, bool indented);
  // The JSON description with scopes, hidden options included.
  std::string MarshalJSON();

 private:
  void createOptionSet();
  // Declares an option whose value the set owns, creating the set first when needed.
  void own(std::unique_ptr<Value> value, const std::string& name, const std::string& usage);
  Error parse(const std::vector<std::string>& args, const std::string& source);
  Error preParse(const std::vector<std::string>& args, const std::string& source);
  std::map<std::string, std::string> collectHits(std::set<std::string>* seen) const;
  Error applyWithSource(const std::string& source,
                        const std::map<std::string, std::string>& values);
  struct EnvValue {
    std::string variable;  // as the environment names it, PX_LOG_LEVEL
    std::string value;
  };
  std::map<std::string, EnvValue> environmentValues(const std::vector<std::string>& entries) const;
  Error applyEnvironment();
  void warnUnknown(const std::string& where, const std::string& name);
  bool refusedAsNotCommandLine(const std::string& where, const std::string& name);
  Error readConfigFiles();
  Error readConfigFile(const std::string& path);
  std::string describe(bool withScope, int indent) const;
  std::vector<std::string> environment() const;
  std::ostream& out() const;
  void exit(int code);
  bool hidden(const std::string& name) const;

  std::unique_ptr<OptionSet> options_;
  std::vector<std::string> hidden_;
  std::set<std::string> sensitive_;
  std::map<std::string, std::map<std::string, std::string>> bundleHits_;
  std::map<std::string, std::string> sources_;
  std::map<std::string, std::string> origins_;  // environment variable or file of a value
  std::set<std::string> commandLineOnly_;
  std::vector<std::string> warnings_;
  std::unique_ptr<ParameterStore> store_;
};

}  // namespace px::config
