#include "cmd/vantrex/flags.hpp"

#include <array>
#include <string_view>

#include "base/output.hpp"
#include "base/quote.hpp"
#include "cmd/vantrex/version.hpp"

namespace cli {
namespace {

enum class Kind { Text, Switch };

// The member pointer that matches kind must be set, since ParseArgs uses it without a null check;
// the other one is null.
struct OptionSpec {
  const char* name;
  Kind kind;
  // Used for the listing only. The value in force comes from the initializer in Options, so both
  // must change together.
  const char* default_value;
  const char* help;
  std::string Options::*text;  // for text options
  bool Options::*on;           // for switches
};

// In ascending byte order of the names, as the listing shows them.
const std::array<OptionSpec, 10> kOptions{{
    {"all", Kind::Switch, "", "generate all tables matching filter (shows confirmation)", nullptr,
     &Options::all},
    {"check", Kind::Switch, "",
     "change nothing: list the model files a batch run would change, with diffs (exit 1 if any)",
     nullptr, &Options::check},
    {"config", Kind::Text, "", "project file (vantrex.toml beside go.mod when not given)",
     &Options::config, nullptr},
    {"dsn", Kind::Text, "", "database DSN (e.g. user:pass@tcp(host:3306)/dbname)", &Options::dsn,
     nullptr},
    {"filter", Kind::Text, "", "regex to match table names (triggers batch mode)", &Options::filter,
     nullptr},
    {"init", Kind::Switch, "",
     "write the support file field.go and a starter vantrex.toml into this module, then exit",
     nullptr, &Options::init},
    {"out", Kind::Text, "./app/model/dbmodel", "output directory for generated files",
     &Options::out, nullptr},
    {"pkg", Kind::Text, "dbmodel", "Go package name for generated files", &Options::pkg, nullptr},
    {"version", Kind::Switch, "", "print the version and exit", nullptr, &Options::version},
    {"yes", Kind::Switch, "",
     "go on without batch mode's confirmation (for make, go generate and scripts)", nullptr,
     &Options::yes},
}};

const OptionSpec* Find(std::string_view name) {
  for (const auto& spec : kOptions) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

// The spellings Go's strconv.ParseBool takes; "yes", "tRue" and the empty value of "-all=" give
// nullopt.
std::optional<bool> ParseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False")
    return false;
  return std::nullopt;
}

std::string OptionListing() {
  std::string out;
  for (const auto& spec : kOptions) {
    std::string line = std::string("  -") + spec.name;
    if (spec.kind == Kind::Text) line += " string";
    // A one-letter switch shares its line with the help text.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    std::string help = spec.help;
    // The step of 6 jumps over the inserted line feed, four spaces and tab; without it the same
    // line feed would be found again forever.
    for (std::size_t i = 0; (i = help.find('\n', i)) != std::string::npos; i += 6) {
      help.replace(i, 1, "\n    \t");
    }
    line += help;
    if (spec.kind == Kind::Text && *spec.default_value != '\0') {
      line += " (default " + base::GoQuote(spec.default_value) + ")";
    }
    out += line + "\n";
  }
  return out;
}

// Parsing stops at the first argument that is not an option, so every option after it would be
// ignored without a word: `vantrex -filter tags stray -check` would run and write. The first
// word at or after from that the parser would have read as an option, named up to its "="
// (the value may be a DSN), or nullopt.
std::optional<std::string> strayOption(const std::vector<std::string>& args, std::size_t from) {
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") continue;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    return arg.substr(0, arg.find('=', dashes + 1));
  }
  return std::nullopt;
}

ParseOutcome Failure(Options options, const std::string& message) {
  base::WriteStderr(message + "\n");
  base::WriteStderr(UsageText());
  return {std::move(options), 2};
}

}  // namespace

std::string UsageText() {
  return "vantrex - generate GORM models with column descriptors\n\n"
         "Usage:\n"
         "  vantrex [options]\n\n"
         "Modes:\n"
         "  - Interactive (default): select tables with fzf\n"
         "  - Batch (--filter or --all): generate matching tables with confirmation\n\n"
         "DSN can be provided via --dsn flag or DSN env var (from .env)\n\n"
         "Flags:\n" +
         OptionListing();
}

ParseOutcome ParseArgs(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      if (auto stray = strayOption(args, i + 1)) {
        return Failure(options, "flag " + *stray + " after the argument " + base::GoQuote(arg) +
                                    " would be ignored: give every flag before the first "
                                    "argument that is not one");
      }
      break;
    }
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options and is consumed
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Failure(options, "bad flag syntax: " + arg);
    }
    ++i;
    std::optional<std::string> value;
    if (const std::size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionSpec* spec = Find(name);
    if (spec == nullptr) {
      if (name == "help" || name == "h") {
        base::WriteStderr(UsageText());
        return {options, 0};
      }
      return Failure(options, "flag provided but not defined: -" + name);
    }
    if (spec->kind == Kind::Switch) {
      if (!value) {
        options.*(spec->on) = true;
        continue;
      }
      const auto parsed = ParseBool(*value);
      if (!parsed) {
        return Failure(options, "invalid boolean value " + base::GoQuote(*value) + " for -" + name +
                                    ": parse error");
      }
      options.*(spec->on) = *parsed;
      continue;
    }
    if (!value) {
      if (i >= args.size()) return Failure(options, "flag needs an argument: -" + name);
      value = args[i++];
    }
    options.*(spec->text) = *value;
    options.given.insert(spec->name);
  }
  if (options.version) {
    base::WriteStdout(VersionText() + "\n");
    return {options, 0};
  }
  return {options, std::nullopt};
}

}  // namespace cli
