// vantrex -init; see init_mode.hpp.
#include "cmd/vantrex/init_mode.hpp"

#include "base/fs.hpp"
#include "base/output.hpp"
#include "vantrex/support_init.hpp"

namespace cli {

int RunInit(const Options& options) {
  // -init runs nothing else: an option of a run beside it would be ignored without a word.
  bool with_run = options.all || options.check || options.yes;
  for (const char* name : {"dsn", "filter", "out", "pkg"}) with_run |= options.given.contains(name);
  if (with_run) {
    base::WriteStderr(
        "-init writes the support files and runs nothing: it does not go with -all, -check, "
        "-dsn, -filter, -out, -pkg or -yes\n" +
        UsageText());
    return 2;
  }
  auto work_dir = base::WorkingDir();
  if (!work_dir) {
    base::WriteStderr("error: -init: " + work_dir.error().message() + "\n");
    return 1;
  }
  std::string config;
  if (!options.config.empty()) {
    config = options.config.starts_with('/') ? base::CleanPath(options.config)
                                             : base::JoinPath(*work_dir, options.config);
  }
  auto plan = vantrex::PlanInit(*work_dir, config);
  if (!plan) {
    base::WriteStderr("error: " + plan.error().message() + "\n");
    return 1;
  }
  auto written = vantrex::WriteInit(*plan);
  if (!written) {
    base::WriteStderr("error: " + written.error().message() + "\n");
    return 1;
  }
  for (const std::string& path : *written) base::WriteStdout("Created: " + path + "\n");
  return 0;
}

}  // namespace cli
