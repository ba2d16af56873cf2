// The command line: the options with Go's flag syntax (one or two dashes, "=" values, the
// switch forms, "--", the first non-option ends parsing) and the usage text. An option after
// the first non-option is an error, since it would be ignored; after "--" nothing is read.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cli {

struct Options {
  std::string config;
  std::string dsn;
  std::string filter;
  bool all = false;
  bool check = false;  // the run in a shadow, reporting what it would change
  bool init = false;   // write the support file and a starter project file, and nothing else
  std::string out = "./app/model/dbmodel";
  std::string pkg = "dbmodel";
  bool version = false;
  bool yes = false;  // batch mode goes on without asking
  // The text options given on the command line, by name: they win over the project file.
  std::set<std::string> given;
};

// The usage text, byte for byte.
std::string UsageText();

// How parsing ended: options to run with, or a process exit (help: 0, error: 2) after the
// parser has written its message and the usage text to standard error. -version ends it with
// 0 too, after the version line on standard output.
struct ParseOutcome {
  Options options;
  std::optional<int> exit_status;
};

// Parses the arguments that follow the program name.
ParseOutcome ParseArgs(const std::vector<std::string>& args);

}  // namespace cli
