// The in-process formatter against the toolchain's gofmt, byte for byte: models rebuilt from
// every model file the repository holds, and a seeded stream of generated models of every shape
// the template can take (names, types, tags and comments of every width and script).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "golang/parser.hpp"
#include "tabulen/field_options.hpp"
#include "tabulen/format.hpp"
#include "tabulen/imports.hpp"
#include "tabulen/model_print.hpp"
#include "tabulen/naming.hpp"
#include "tabulen/render.hpp"
#include "tabulen/tag_set.hpp"

namespace tabulen {
namespace {

namespace fs = std::filesystem;

// The toolchain is queried on first use and the answer kept for the whole process; initialising a
// function-local static is thread-safe, so workers may call this at the same time. A failed query
// gives a default GoEnv instead of an error, which is why both tests assert that it is not empty
// before doing anything else.
const golang::GoEnv& toolchainEnv() {
  static const golang::GoEnv env = [] {
    auto queried = golang::QueryGoEnv();
    return queried ? *queried : golang::GoEnv{};
  }();
  return env;
}

// What formatting one model gave, by one formatter.
struct Outcome {
  bool parsed = false;
  bool printed = false;  // the in-process printer took the text (no fallback)
  std::string bytes;     // the formatted file, or the error text
  bool ok = false;
};

bool hasBlockComment(const ModelMeta& meta) {
  return std::any_of(meta.Fields.begin(), meta.Fields.end(), [](const ModelField& f) {
    return f.MultilineComment && f.ColumnComment.find("*/") == std::string::npos;
  });
}

// The steps of FormatModel after the toolchain query: parse, import fix-up, then the formatter.
Outcome formatWith(ModelMeta meta, Formatter formatter) {
  Outcome o;
  const std::string path = "/m/" + meta.FileName + ".gen.go";
  const std::string raw = RenderModel(meta);
  auto parsed = golang::ParseFile(path, raw);
  if (!parsed) {
    o.bytes = parsed.error().message();
    return o;
  }
  o.parsed = true;
  // Elements of a braced list are evaluated left to right, so RewriteImports has finished before
  // the second element reads parsed.
  FixedImports fixed{RewriteImports(raw, *parsed), *parsed, toolchainEnv()};
  if (formatter == Formatter::InProcess) {
    // A trial run, needed because the result of FormatFixed does not say which way the text was
    // formatted. It works on a copy, so the meta handed to FormatFixed below is untouched.
    ModelMeta copy = meta;
    o.printed = PrintModel(raw, fixed.parsed, copy, hasBlockComment(meta) ? 4 : 1).has_value();
  }
  auto out = FormatFixed(path, raw, fixed, meta, formatter);
  o.ok = out.has_value();
  o.bytes = out ? *out : out.error().message();
  return o;
}

// Runs fn(i) for i in [0, n) on a few threads; each gofmt child costs milliseconds.
template <typename F>
void forEachParallel(std::size_t n, F fn) {
  std::atomic<std::size_t> next{0};
  // hardware_concurrency may return 0 when it cannot tell; the clamp turns that into one thread,
  // and 64 into 16.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    // The workers hold references to next, n and fn, so the join below has to come before this
    // function returns. They also share the one fn, which therefore may write just what belongs to
    // index i. An exception leaving fn would end the process.
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < n; i = next++) fn(i);
    });
  }
  for (auto& thread : pool) thread.join();
}

// The four middle counts split the cases: syntax_errors, shape_errors, printed and fallbacks add
// up to cases. differences is counted apart and can overlap with any of them.
struct Tally {
  std::size_t cases = 0, syntax_errors = 0, shape_errors = 0, printed = 0, fallbacks = 0;
  std::size_t differences = 0;
};

// Formats every model both ways and expects the same bytes, or the same error text.
Tally expectSameBytes(const std::vector<ModelMeta>& metas) {
  // Sized up front: the workers write to separate elements without a lock, which works as long as
  // neither vector grows. The comparison waits until they have joined, so failures come in case
  // order from the test's own thread.
  std::vector<Outcome> mine(metas.size()), theirs(metas.size());
  forEachParallel(metas.size(), [&](std::size_t i) {
    mine[i] = formatWith(metas[i], Formatter::InProcess);
    theirs[i] = formatWith(metas[i], Formatter::Toolchain);
  });
  Tally tally;
  tally.cases = metas.size();
  for (std::size_t i = 0; i < metas.size(); ++i) {
    // The in-process outcome picks the bucket. A model that was printed and then failed still
    // counts as printed; an error counts as a shape error if the printer had refused the text as
    // well.
    if (!mine[i].parsed) {
      ++tally.syntax_errors;
    } else if (!mine[i].ok && !mine[i].printed) {
      ++tally.shape_errors;
    } else {
      ++(mine[i].printed ? tally.printed : tally.fallbacks);
    }
    if (mine[i].ok != theirs[i].ok || mine[i].bytes != theirs[i].bytes) {
      ++tally.differences;
      ModelMeta meta = metas[i];
      // Dumped ahead of the limit below, so differences past the fifth get a file too; the number
      // matches the case shown in the failure. The directory has to exist, since ofstream does not
      // make one, and both tests count from 0, so running both can overwrite files.
      if (const char* dump = std::getenv("VX_FORMAT_DIFF_DUMP")) {  // raw texts to look into
        std::ofstream(std::string(dump) + "/case" + std::to_string(i) + ".go", std::ios::binary)
            << RenderModel(meta);
      }
      if (tally.differences > 5) continue;  // a few shown differences say enough
      ADD_FAILURE() << "case " << i << (mine[i].printed ? " (printed)" : " (fallback)")
                    << "\nraw:\n"
                    << RenderModel(meta) << "\nin-process:\n"
                    << mine[i].bytes << "\ngofmt:\n"
                    << theirs[i].bytes;
    }
  }
  EXPECT_EQ(tally.differences, 0u);
  return tally;
}

// ---------------------------------------------------------------------------------------------
// Models rebuilt from model files: the package, the table-name constant, the struct's comment,
// and per field its name, type, tag pairs and comment, so that the template renders the file's
// own content again.

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// key:"value" pairs of a struct tag, values kept as written.
std::vector<std::pair<std::string, std::string>> tagPairs(std::string_view tag) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    while (!tag.empty() && tag[0] == ' ') tag.remove_prefix(1);
    // For gorm:"column:id" json:"id" the first :" is at 4, the value starts at 6 and closes at 15,
    // giving gorm and column:id; 16 characters are removed and the loop strips the blank before
    // json.
    const std::size_t colon = tag.find(":\"");
    if (tag.empty() || colon == std::string_view::npos) return pairs;
    // A backslash steps over the character behind it, so an escaped quote does not end the value.
    // If the tag stops right after a backslash, close lands one past the end, which the min below
    // absorbs.
    std::size_t close = colon + 2;
    while (close < tag.size() && tag[close] != '"') close += tag[close] == '\\' ? 2 : 1;
    pairs.emplace_back(tag.substr(0, colon), tag.substr(colon + 2, close - colon - 2));
    tag.remove_prefix(std::min(tag.size(), close + 1));
  }
}

// Text that ends in a newline gives an empty last element. On the last round nl is npos and nl -
// start is a huge count, which substr cuts to what is left. A \r stays at the end of its line.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    out.emplace_back(text.substr(start, nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

std::vector<ModelMeta> modelsOfFile(const fs::path& path) {
  std::vector<ModelMeta> metas;
  const std::string src = readFile(path);
  auto file = golang::ParseFile(path.string(), src);
  if (!file) return metas;
  std::map<std::string, std::string> consts;
  for (const auto& decl : file->gen_decls) {
    for (const auto& spec : decl.values) {
      // Keeps names bound to one plain "..." literal; the quotes are cut off and escapes stay as
      // written. Raw strings and expressions are passed over, and the table name then falls back
      // to the one derived from the type.
      if (spec.names.size() == 1 && spec.values.size() == 1 && spec.values[0].is_basic_lit &&
          spec.values[0].text.starts_with('"')) {
        const std::string& lit = spec.values[0].text;
        consts[spec.names[0]] = lit.substr(1, lit.size() - 2);
      }
    }
  }
  const auto src_lines = lines(src);
  auto commentEndingAt = [&](int line) -> const golang::Comment* {
    for (const auto& c : file->comments) {
      if (c.end.line == line) return &c;
    }
    return nullptr;
  };
  for (const auto& decl : file->gen_decls) {
    for (const auto& type : decl.types) {
      if (!type.is_struct || type.is_alias) continue;
      ModelMeta meta;
      meta.Package = file->package_name;
      meta.ModelStructName = type.name;
      const auto table = consts.find(TableNameConstOf(type.name));
      meta.TableName = table != consts.end() ? table->second : FileBaseNameOf(type.name);
      meta.FileName = FileBaseNameOf(meta.TableName);
      // The struct's comment: the line comments right above the declaration.
      std::vector<std::string> doc;
      // Walks up from the declaration until a line ends without a // comment, so a blank line
      // closes the group; inserting at the front restores the source order.
      for (int line = decl.pos.line - 1; line > 0; --line) {
        const auto* c = commentEndingAt(line);
        if (c == nullptr || c->pos.line != line || !c->text.starts_with("//")) break;
        // Drops the // and the blank behind it; the min covers a bare //, which is two characters
        // long and gives an empty line.
        doc.insert(doc.begin(), c->text.substr(std::min<std::size_t>(3, c->text.size())));
      }
      std::string comment;
      for (std::size_t i = 0; i < doc.size(); ++i) comment += (i ? "\n" : "") + doc[i];
      const std::string prefix = type.name + " ";
      meta.TableComment = comment.starts_with(prefix) ? comment.substr(prefix.size()) : comment;
      for (const auto& f : type.fields) {
        if (f.names.size() != 1 || !f.tag || !f.tag->starts_with('`')) continue;
        ModelField field;
        field.Name = f.names[0];
        field.Type = f.type_text;
        field.ColumnName = f.names[0];
        // The tag set holds values as Go reads them back; rendering escapes them again.
        for (const auto& [key, value] : tagPairs(f.tag->substr(1, f.tag->size() - 2))) {
          field.Tag.Set(key, {UnquoteTagValue(value).value_or(value)});
        }
        for (const auto& c : file->comments) {
          if (c.pos.line == f.pos.line && c.pos > f.pos && c.text.starts_with("//")) {
            field.ColumnComment = c.text.substr(std::min<std::size_t>(3, c.text.size()));
          }
        }
        if (const auto* c = commentEndingAt(f.pos.line - 1); c && c->text.starts_with("/*")) {
          const auto block = lines(c->text);
          for (std::size_t i = 1; i + 1 < block.size(); ++i) {
            field.ColumnComment += (i > 1 ? "\n" : "") + block[i];
          }
          // With nothing between the marks the comment would be empty and the block lost; a lone
          // newline keeps the field multi-line.
          if (block.size() == 2) field.ColumnComment = "\n";
        } else if (c && c->pos.line < f.pos.line && c->text.starts_with("//")) {
          std::vector<std::string> group;
          for (int line = f.pos.line - 1; line > 0; --line) {
            const auto* lc = commentEndingAt(line);
            if (lc == nullptr || lc->pos.line != line || !lc->text.starts_with("//") ||
                src_lines[line - 1].find_first_not_of(" \t") != src_lines[line - 1].find("//")) {
              break;
            }
            group.insert(group.begin(), lc->text.substr(std::min<std::size_t>(3, lc->text.size())));
          }
          field.ColumnComment.clear();
          for (std::size_t i = 0; i < group.size(); ++i) {
            field.ColumnComment += (i ? "\n" : "") + group[i];
          }
          if (group.size() == 1) field.ColumnComment += "\n*/";  // keeps the line-comment form
        }
        field.MultilineComment = field.ColumnComment.find('\n') != std::string::npos;
        meta.Fields.push_back(std::move(field));
      }
      metas.push_back(std::move(meta));
    }
  }
  return metas;
}

std::vector<fs::path> goFilesUnder(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().extension() == ".go") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FormatDifferentialTest, ModelsOfEveryModelFileInTheRepository) {
  ASSERT_FALSE(toolchainEnv().empty());
  const fs::path root = VANTREX_SOURCE_DIR;
  std::vector<ModelMeta> metas;
  std::size_t golden = 0;
  for (const char* dir :
       {"tests/tabulen/testdata", "tests/vantrex/testdata", "app/model/dbmodel"}) {
    for (const auto& path : goFilesUnder(root / dir)) {
      SCOPED_TRACE(path.string());
      auto models = modelsOfFile(path);
      // Files the generator wrote are reproduced to the byte by the in-process printer.
      if (path.string().ends_with(".gen.go")) {
        ASSERT_EQ(models.size(), 1u);
        ModelMeta meta = models[0];
        const std::string raw = RenderModel(meta);
        auto parsed = golang::ParseFile(path.string(), raw);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        FixedImports fixed{RewriteImports(raw, *parsed), *parsed, toolchainEnv()};
        auto out = FormatFixed(path.string(), raw, fixed, meta, Formatter::InProcess);
        ASSERT_TRUE(out.has_value()) << out.error().message();
        // The full circle: file to meta to raw text to formatted bytes. A detail lost in
        // modelsOfFile shows up here, where expectSameBytes would not notice, since both
        // formatters would get the same poorer model.
        EXPECT_EQ(*out, readFile(path));
        EXPECT_TRUE(PrintModel(raw, fixed.parsed, meta, 4).has_value());
        ++golden;
      }
      for (auto& m : models) metas.push_back(std::move(m));
    }
  }
  // A lower bound, because a run that finds no files would have no differences and pass; the one
  // on tally.printed does the same for a printer that takes nothing.
  EXPECT_GE(golden, 10u);
  const Tally tally = expectSameBytes(metas);
  EXPECT_GE(tally.printed, 15u);
  std::printf("models from files: %zu, printed in-process %zu, fallbacks %zu, errors %zu\n",
              tally.cases, tally.printed, tally.fallbacks,
              tally.syntax_errors + tally.shape_errors);
}

// ---------------------------------------------------------------------------------------------
// A seeded stream of generated models.

class Gen {
 public:
  // One engine feeds the whole stream, so each draw is part of the test data: adding, removing or
  // reordering one changes the models that follow for the same seed.
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  // n has to be above 0. The plain remainder depends on the engine alone; a standard distribution
  // could give other values in another library for the same engine output.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  // In a model without flaws this returns before chance is called, so it uses up no draw.
  bool flaw(int percent) { return broken_ && chance(percent); }
  template <std::size_t N>
  std::string pick(const char* const (&items)[N]) {
    return items[below(N)];
  }
  std::string pick(std::initializer_list<const char*> items) {
    return items.begin()[below(items.size())];
  }

  // Identifier pieces from several scripts; a few that are no Go letter make the file fail.
  std::string identifier() {
    static const char* first[] = {"A", "Id", "Name", "X",  "Größe", "É",  "Ω",  "Ж",  "中",
                                  "Σ", "ǅ",  "Ü",    "ID", "U",     "Zz", "あ", "한", "Ä"};
    static const char* more[] = {"a",    "b",    "Id",     "_", "1", "é", "文", "字", "ß",  "ℓ",
                                 "Ω",    "x",    "At",     "9", "ö", "ы", "ĳ",  "ڪ",  "世", "界",
                                 "Long", "Name", "Column", "ñ", "ø", "ǆ", "Ａ", "١",  "ｱ"};
    std::string out = pick(first);
    // One name in eight gets 12 to 31 more pieces, the rest 0 to 4, so a long name can push out
    // the columns of short ones. gofmt counts characters, not bytes, when it aligns: Größe takes 5
    // cells, though it is 7 bytes in UTF-8.
    const std::size_t n = below(8) == 0 ? 12 + below(20) : below(5);
    for (std::size_t i = 0; i < n; ++i) out += pick(more);
    if (chance(15)) out += "_";
    if (chance(10)) out = "X" + out;
    if (flaw(5)) out += pick({"e\u0301", "😀", "-"});  // not identifier characters
    return out;
  }

  std::string type() {
    static const char* types[] = {
        "int32",          "*int32",          "int64",          "*int64",    "uint8",
        "*uint64",        "string",          "*string",        "float64",   "*float64",
        "bool",           "*bool",           "[]byte",         "time.Time", "*time.Time",
        "gorm.DeletedAt", "json.RawMessage", "datatypes.JSON", "*[]byte",   "float32"};
    if (flaw(5)) return pick({"map[string]int", "[16]byte", "interface{}", "[] byte"});
    return pick(types);
  }

  // A piece of text from many scripts and widths, with the characters that need care.
  std::string word() {
    static const char* words[] = {"id",
                                  "name",
                                  "注释",
                                  "数量",
                                  "説明文",
                                  "😀",
                                  "👍🏽",
                                  "👨‍👩‍👧",
                                  "עברית",
                                  "مرحبا",
                                  "e\u0301",
                                  "a\u0308",
                                  "Ωmega",
                                  "x",
                                  "ǅ",
                                  "Größe",
                                  "ﷺ",
                                  "\u200b",
                                  "\u202e",
                                  "ab",
                                  "long_long_text_of_a_column",
                                  "\u00a0",
                                  "\u3000",
                                  "`",
                                  "\"",
                                  "\\",
                                  "//",
                                  "/*",
                                  "*",
                                  "*/",
                                  "``",
                                  "''",
                                  "[Name]",
                                  "http://x.y/z",
                                  "*em*",
                                  "_u_",
                                  "1.",
                                  "-",
                                  "\v",
                                  "\x1b",
                                  "\u2028",
                                  "\u0085",
                                  "\u200f",
                                  "\u0300",
                                  "🏳️‍🌈",
                                  "ｱｲ",
                                  "ＡＢ",
                                  "\t\t"};
    return pick(words);
  }

  std::string text(bool allow_close) {
    std::string out;
    const std::size_t n = below(6) == 0 ? 8 + below(12) : 1 + below(4);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += pick({" ", " ", "  ", "\t", "", "\r"});
      std::string w = word();
      if (!allow_close && w == "*/") w = "*";
      out += w;
    }
    if (chance(20)) {
      out += pick({" ", "  ", "\t", "\r", " \t ", "\u00a0", "\u3000", "\v", "\u2028", "\u0085",
                   "\u2009", "\u1680"});
    }
    if (chance(1)) out += "\f";
    if (chance(1)) out += "\x01";
    // The length is given because a string built from a plain literal would stop at the NUL. Go's
    // scanner rejects a NUL, and a byte order mark anywhere but at the start of the file.
    if (flaw(5)) out += chance(50) ? std::string("a\0b", 3) : std::string("\xef\xbb\xbf");
    return out;
  }

  // A comment over several lines, indented in the ways people indent them.
  std::string multiline() {
    static const char* indents[] = {"",    " ",   "  ", "   ", "    ", "\t",     "\t\t", " \t",
                                    "\t ", " * ", "*",  "** ", " *",   "\u00a0", "  * "};
    const bool common = chance(40);
    const std::string shared = pick(indents);
    std::string out;
    const std::size_t n = 2 + below(5);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += "\n";
      if (chance(12)) {
        out += pick({"", " ", "\t", "  \t", "\r"});
        continue;
      }
      out += common ? shared : pick(indents);
      out += text(chance(5));
      if (chance(10)) out += "\r";
    }
    if (chance(10)) out = "\n" + out;
    if (chance(10)) out += "\n";
    return out;
  }

  // A tag value as the catalogue gives it; the tag set writes it with Go's escapes.
  std::string tagValue() {
    static const char* parts[] = {"a",      "column:", "id",       ";",        "type:varchar(32)",
                                  "\\",     "\"",      "`",        "\t",       "\n",
                                  "\r",     "\f",      "\x01",     "\x7f",     "\u0085",
                                  "\ufeff", "'\\0'",   "default:", "中文",     "é",
                                  "😀",      " ",       "comment:", "not null", "\u00a0"};
    std::string out;
    const std::size_t n = below(7);
    for (std::size_t i = 0; i < n; ++i) out += pick(parts);
    return out;
  }

  ModelField field(std::size_t index) {
    ModelField f;
    f.Name = identifier();
    f.Type = type();
    f.ColumnName = "c" + std::to_string(index);
    if (!chance(8)) f.Tag.Set("gorm", {tagValue()});
    if (!chance(8)) f.Tag.Set("json", {tagValue()});
    if (flaw(5)) f.Tag.Set("yaml", {"y"});  // a key the model does not describe
    // Out of ten: four have no comment, four a single line and two several. text() emits no
    // newline, so the flag set below is true for the multiline() kind alone.
    const std::size_t kind = below(10);
    if (kind < 4) {
      f.ColumnComment = "";
    } else if (kind < 8) {
      f.ColumnComment = text(true);
    } else {
      f.ColumnComment = multiline();
    }
    f.MultilineComment = f.ColumnComment.find('\n') != std::string::npos;
    return f;
  }

  ModelMeta model() {
    // About one model in ten carries flaws that make its file fail in the parser or the shape
    // check; the failure must read the same whichever formatter would have run.
    broken_ = chance(10);
    ModelMeta m;
    static const char* tables[] = {"users", "ps_module_shop", "表", "t\tab", "a b ",
                                   "é_x",   "t\rr",           "😀",  "x"};
    m.TableName = pick(tables);
    if (flaw(10)) m.TableName += pick({"\"", "\\", "\n"});
    m.ModelStructName = identifier();
    m.FileName = "f";
    m.Package = pick({"dbmodel", " dbmodel ", "\tmodels\r", "model", "dbmodel"});
    if (flaw(10)) m.Package = "my-models";
    if (chance(50)) {
      m.TableComment = text(true);
      const std::size_t more = chance(70) ? 0 : 1 + below(3);
      static const char* starts[] = {"",  " ", "\t", "- ", "1. ", "# ", "[x]: http://a",
                                     "A", "b", "中"};
      for (std::size_t i = 0; i < more; ++i) {
        m.TableComment += "\n" + std::string(pick(starts)) + (chance(80) ? text(true) : "");
      }
    }
    // Of ten shapes, one is an empty struct, one has a single field, six have 2 to 7 and two have
    // 10 to 34.
    const std::size_t shape = below(10);
    const std::size_t n = shape == 0   ? 0
                          : shape == 1 ? 1
                          : shape < 8  ? 2 + below(6)
                                       : 10 + below(25);
    for (std::size_t i = 0; i < n; ++i) m.Fields.push_back(field(i));
    return m;
  }

  // A model with enum types: one to three, each with labels of every script and escape, some
  // declared elsewhere (a shared PostgreSQL type), some nullable fields of theirs.
  ModelMeta modelWithEnums() {
    ModelMeta m = model();
    if (m.Fields.empty()) m.Fields.push_back(field(0));
    const std::size_t n = 1 + below(3);
    for (std::size_t i = 0; i < n; ++i) {
      EnumType e;
      e.Field = below(m.Fields.size());
      e.Name = identifier();
      if (chance(20)) e.SharedType = chance(50) ? text(true) : pick({"mood", "it''s", "a``b"});
      e.Declared = !chance(10);
      const std::size_t labels = e.Declared ? below(10) : 0;
      for (std::size_t j = 0; j < labels; ++j) {
        e.Consts.push_back({e.Name + identifier(), chance(15) ? "" : text(true)});
      }
      m.Fields[e.Field].Type = (chance(30) ? "*" : "") + e.Name;
      m.Enums.push_back(std::move(e));
    }
    return m;
  }

 private:
  std::mt19937_64 rng_;
  // Drawn at the start of model() and read by flaw() until the next one. It has to be set before
  // identifier(), text() or field() run, or they would go by the preceding model's value.
  bool broken_ = false;
};

// Overrides of every import form, aliased or not, beside the template's own imports: the
// printer writes the same block gofmt does.
TEST(FormatDifferentialTest, OverrideImportsWithAliases) {
  ASSERT_FALSE(toolchainEnv().empty());
  FieldOptions options;
  options.Types["varchar"] = *ParseTypeOverride("github.com/guregu/null/v5.String");
  options.Types["text"] = *ParseTypeOverride("gopkg.in/guregu/null.v4.String");
  options.Types["json"] =
      *ExplicitTypeOverride("github.com/goccy/go-json", "json", "RawMessage", false);
  options.Types["decimal"] = *ParseTypeOverride("github.com/shopspring/decimal.Decimal");
  NameImports(options);
  const auto column = [](const char* name, const char* type, bool nullable) {
    database::ColumnMeta c;
    c.Name = name;
    c.DataType = type;
    c.ColumnType = type;
    c.Nullable = nullable;
    return Column{c, {}};
  };
  const std::vector<std::vector<Column>> shapes = {
      {column("a", "varchar", false), column("b", "text", true), column("c", "json", false)},
      {column("b", "text", false), column("at", "datetime", false)},
      {column("c", "json", true), column("d", "decimal", false),
       column("deleted_at", "datetime", true)},
  };
  std::vector<ModelMeta> metas;
  for (const auto& columns : shapes) {
    ModelMeta meta;
    meta.TableName = "t" + std::to_string(metas.size());
    meta.ModelStructName = "T" + std::to_string(metas.size());
    meta.FileName = meta.TableName;
    meta.Package = "dbmodel";
    meta.Fields = getFields(columns, meta.TableName, options);
    metas.push_back(std::move(meta));
  }
  const Tally tally = expectSameBytes(metas);
  EXPECT_EQ(tally.printed, metas.size());
}

TEST(FormatDifferentialTest, SeededStreamOfModelShapes) {
  ASSERT_FALSE(toolchainEnv().empty());
  // The stream is fixed; another seed or length can be asked for when hunting a difference.
  const char* seed = std::getenv("VX_FORMAT_DIFF_SEED");
  const char* cases = std::getenv("VX_FORMAT_DIFF_CASES");
  // strtoul gives 0 for text that is no number; the checks at the end then fail, so a mistyped
  // count does not pass unnoticed.
  const std::size_t kCases = cases ? std::strtoul(cases, nullptr, 10) : 3000;
  Gen gen(seed ? std::strtoull(seed, nullptr, 10) : 20261220);
  std::vector<ModelMeta> metas;
  // Built on this thread before the workers start, since Gen has no lock. The same seed with a
  // smaller count gives the first models of the longer run, under the same case numbers.
  for (std::size_t i = 0; i < kCases; ++i) metas.push_back(gen.model());
  const Tally tally = expectSameBytes(metas);
  std::printf(
      "generated models: %zu, printed in-process %zu, fallbacks %zu, syntax errors %zu, "
      "shape errors %zu\n",
      tally.cases, tally.printed, tally.fallbacks, tally.syntax_errors, tally.shape_errors);
  // The stream is meant for the printer: most of it must be printed, not handed to gofmt.
  EXPECT_GT(tally.printed, kCases / 2);
  // The other ways have to be reached as well, or the comparison would leave them untested. A very
  // small count cannot meet this: one model falls into one bucket.
  EXPECT_GT(tally.fallbacks, 0u);
  EXPECT_GT(tally.syntax_errors + tally.shape_errors, 0u);
}

// Enum declarations in the template's place, against gofmt: the constants' alignment, labels as
// literals of every script and escape, doc comments gofmt would rewrite.
TEST(FormatDifferentialTest, SeededStreamOfEnumDeclarations) {
  ASSERT_FALSE(toolchainEnv().empty());
  Gen gen(20270104);
  std::vector<ModelMeta> metas;
  for (std::size_t i = 0; i < 400; ++i) metas.push_back(gen.modelWithEnums());
  const Tally tally = expectSameBytes(metas);
  std::printf("models with enums: %zu, printed in-process %zu, fallbacks %zu\n", tally.cases,
              tally.printed, tally.fallbacks);
  EXPECT_GT(tally.printed, metas.size() / 2);
}

}  // namespace
}  // namespace tabulen
