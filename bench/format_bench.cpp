// Times the formatting of one model file, in-process against the toolchain's gofmt child, over
// generated models of the usual shape (default 200 models of 12 columns: keys, texts, times,
// a soft-delete column, comments, every third model with a block comment). Both columns
// include the shape check; the parse and the import fix-up, shared by both, are shown apart.
// Every file is formatted both ways and must come out the same (exit 1 otherwise).
//
//   format_bench [models] [columns]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "golang/gofmt.hpp"
#include "golang/parser.hpp"
#include "tabulen/format.hpp"
#include "tabulen/imports.hpp"
#include "tabulen/model_print.hpp"
#include "tabulen/naming.hpp"
#include "tabulen/render.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds a model from its index and column count alone, so repeated runs time the same input. The
// table of types is cycled by c % 12.
tabulen::ModelMeta benchModel(int index, int columns) {
  static const char* types[] = {"int64",     "string",     "*int32",   "float64",
                                "time.Time", "*string",    "bool",     "[]byte",
                                "string",    "*time.Time", "*float64", "gorm.DeletedAt"};
  tabulen::ModelMeta m;
  m.TableName = "bench_t" + std::to_string(index);
  m.ModelStructName = tabulen::structNameOf(m.TableName);
  m.FileName = m.TableName;
  m.TableComment = "bench table";
  m.Package = "dbmodel";
  for (int c = 0; c < columns; ++c) {
    // The test for 11 lines up with the gorm.DeletedAt entry of types, so the soft-delete name and
    // type fall on the same column.
    const std::string column = c == 0         ? "id"
                               : c % 12 == 11 ? "deleted_at"
                                              : "col_" + std::to_string(c);
    tabulen::ModelField f;
    f.Name = tabulen::fieldNameOf(column);
    f.Type = types[c % 12];
    f.ColumnName = column;
    if (c % 12 == 5) f.ColumnComment = "free text";
    // Models 0, 3, 6 and so on get a two-line comment on column 3, which takes at least four
    // columns.
    if (c == 3 && index % 3 == 0) f.ColumnComment = "amount\n  in cents";
    // Derived from the final comment text, so it has to follow both assignments above.
    f.MultilineComment = f.ColumnComment.find('\n') != std::string::npos;
    f.GORMTag.Set("column", {column});
    // The SQL type depends only on whether c is odd or even, not on f.Type; here it is just text
    // for the tag.
    f.GORMTag.Append("type", {c % 2 ? "varchar(64)" : "bigint"});
    if (c == 0) f.GORMTag.Append("primaryKey", {});
    f.Tag.Set("json", {column});
    // GormTagOf takes the finished GORMTag and comment, so this comes after everything that fills
    // them.
    f.Tag.Set("gorm", {tabulen::GormTagOf(f.GORMTag, f.ColumnComment)});
    m.Fields.push_back(std::move(f));
  }
  return m;
}

struct Timing {
  std::vector<double> seconds;
  // Sorts the samples in place, which loses their order of arrival. With an even count it takes
  // the upper of the two middle values: of 200 samples, the one at index 100.
  double median() {
    std::sort(seconds.begin(), seconds.end());
    return seconds.empty() ? 0 : seconds[seconds.size() / 2];
  }
  double mean() const {
    double sum = 0;
    for (double s : seconds) sum += s;
    return seconds.empty() ? 0 : sum / static_cast<double>(seconds.size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  base::IgnoreBrokenPipes();
  const int models = argc > 1 ? std::atoi(argv[1]) : 200;
  const int columns = argc > 2 ? std::atoi(argv[2]) : 12;
  // Queried once, ahead of the timed sections, so its cost is in none of the columns; each round
  // then copies the result into its FixedImports.
  auto env = golang::QueryGoEnv();
  if (!env) return std::fprintf(stderr, "%s\n", env.error().message().c_str()), 1;

  Timing fixup, printer, in_process, toolchain;
  std::size_t bytes = 0;
  for (int i = 0; i < models; ++i) {
    tabulen::ModelMeta meta = benchModel(i, columns);
    const std::string path = "/bench/" + meta.FileName + ".gen.go";
    // Rendered before the clock starts, so rendering isn't counted in the fix-up time.
    const std::string raw = tabulen::RenderModel(meta);

    auto start = Clock::now();
    auto parsed = golang::ParseFile(path, raw);
    if (!parsed) return std::fprintf(stderr, "%s\n", parsed.error().message().c_str()), 1;
    // Braced initializers are evaluated from left to right, so RewriteImports reads *parsed before
    // the next element moves it away. Reordering these members would break that.
    tabulen::FixedImports fixed{tabulen::RewriteImports(raw, *parsed), std::move(*parsed), *env};
    fixup.seconds.push_back(secondsSince(start));

    start = Clock::now();
    // Calls the printer directly, without FormatFixed, to show its share of the in-process time.
    // Only success is kept; the text that gets compared comes from the two calls below.
    const bool printed = tabulen::PrintModel(raw, fixed.parsed, meta, 4).has_value();
    printer.seconds.push_back(secondsSince(start));

    start = Clock::now();
    auto mine = tabulen::FormatFixed(path, raw, fixed, meta, tabulen::Formatter::InProcess);
    in_process.seconds.push_back(secondsSince(start));

    start = Clock::now();
    // Gets the same arguments as the in-process call except for the formatter, so the difference
    // in time comes from that choice.
    auto theirs = tabulen::FormatFixed(path, raw, fixed, meta, tabulen::Formatter::Toolchain);
    toolchain.seconds.push_back(secondsSince(start));

    // The results are tested for errors before they are dereferenced. A failure in any of the
    // three calls ends the run with the same message as a difference in the text.
    if (!printed || !mine || !theirs || *mine != *theirs) {
      std::fprintf(stderr, "format_bench: model %d formats differently in-process\n", i);
      return 1;
    }
    // Both outputs are equal by now, so either one's size would do.
    bytes += mine->size();
  }
  std::printf("format_bench: %d models x %d columns, %.0f bytes per file\n", models, columns,
              static_cast<double>(bytes) / models);
  std::printf("  %-38s %12s %12s\n", "per file", "median", "mean");
  // Samples are in seconds, so the factor 1e6 gives microseconds: 0.00015 s prints as 150.0 us.
  std::printf("  %-38s %9.1f us %9.1f us\n", "parse + import fix-up (both)", fixup.median() * 1e6,
              fixup.mean() * 1e6);
  std::printf("  %-38s %9.1f us %9.1f us\n", "in-process printer alone", printer.median() * 1e6,
              printer.mean() * 1e6);
  std::printf("  %-38s %9.1f us %9.1f us\n", "shape check + in-process printer",
              in_process.median() * 1e6, in_process.mean() * 1e6);
  std::printf("  %-38s %9.1f us %9.1f us\n", "shape check + gofmt child(ren)",
              toolchain.median() * 1e6, toolchain.mean() * 1e6);
  // The lower bound of 1e-9 keeps the divisor above zero when the median is 0. Medians of 3000 us
  // and 150 us print as 20x.
  std::printf("  gofmt child / in-process: %.0fx (median)\n",
              toolchain.median() / std::max(in_process.median(), 1e-9));
  return 0;
}
