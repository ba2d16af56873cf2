// Shape check of a rendered model; see model_shape.hpp.
#include "tabulen/generate/model_shape.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

#include "base/quote.hpp"
#include "tabulen/naming.hpp"

namespace tabulen::generate {
namespace {

using golang::DeclRef;
using golang::GenDecl;

using TagPairs = std::vector<std::pair<std::string, std::string>>;

// Compares a parsed model file with the metadata it was rendered from and reports the first
// difference with its position. ShapeCheck first settles the package name and the order of the
// four declarations, import, const, type and func; the later checks index those declarations and
// rely on that. Each struct field is then matched with the metadata field at the same place. Its
// tag is compared as text and also read back through tagPairs, which follows Go's escape rules
// with the helpers at the top, so that a tag that is rendered faithfully but reads differently
// still fails.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The package option is written untrimmed after "package "; Go's own white space around it
// separates tokens and is gone once the file is formatted.
std::string_view goTrimmed(std::string_view text) {
  constexpr std::string_view kGoSpace = " \t\r\n";
  // Text of white space alone must return here, because the subtraction below needs a real first
  // and last position.
  const std::size_t first = text.find_first_not_of(kGoSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kGoSpace) - first + 1);
}

// The length of the escape that rest starts with (the text after a backslash), or 0 when Go
// rejects it in a double-quoted string.
std::size_t escapeLength(std::string_view rest) {
  if (rest.empty()) return 0;
  const char c = rest[0];
  // The lengths returned leave out the backslash. A single quote is not in the set, since Go
  // rejects \' between double quotes.
  if (std::string_view("abfnrtv\\\"").find(c) != std::string_view::npos) return 1;
  // Three octal digits must fit in a byte: \377 is 255, while \400 would be 256. A first digit
  // from 4 to 7 therefore falls through and ends as 0.
  if (c >= '0' && c <= '3') return rest.size() >= 3 && isOctal(rest[1]) && isOctal(rest[2]) ? 3 : 0;
  const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
  // The count must leave room for the letter as well: "x4" has size 2 and fails, "x41" has size 3
  // and gives 3.
  if (digits == 0 || rest.size() <= digits) return 0;
  unsigned long code = 0;
  for (std::size_t d = 1; d <= digits; ++d) {
    const int h = hexValue(rest[d]);
    if (h < 0) return 0;
    code = code * 16 + static_cast<unsigned long>(h);
  }
  if (c != 'x' && (code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))) return 0;
  return digits + 1;
}

// Whether Go can unquote the body of a double-quoted tag value. One it can't costs the field
// its whole tag key (reflect.StructTag.Get gives nothing), so such a value fails the file.
bool unquotable(std::string_view body) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\n') return false;
    if (body[i] != '\\') continue;
    const std::size_t length = escapeLength(body.substr(i + 1));
    if (length == 0) return false;
    // Lands on the escape's last character, and the loop's own step moves past it. In a\x41b the
    // backslash is at 1 and the length is 3, so the scan resumes at 5, on the b.
    i += length;
  }
  return true;
}

// The pairs of a struct tag as Go's reflect.StructTag reads them: key:"value" separated by
// spaces, values kept as written; nullopt when the tag is not in that form.
std::optional<TagPairs> tagPairs(std::string_view tag) {
  TagPairs pairs;
  while (true) {
    while (!tag.empty() && tag[0] == ' ') tag.remove_prefix(1);
    // A tag that is empty or only spaces is well formed and gives an empty list, not nullopt.
    if (tag.empty()) return pairs;
    std::size_t k = 0;
    while (k < tag.size() && tag[k] > ' ' && tag[k] != ':' && tag[k] != '"' && tag[k] != 0x7f) ++k;
    // The bound on k + 1 comes before both reads. The colon must follow the key directly and the
    // quote the colon, so a space around the colon fails the tag.
    if (k == 0 || k + 1 >= tag.size() || tag[k] != ':' || tag[k + 1] != '"') return std::nullopt;
    // The scan steps over a backslash together with the character after it, so an escaped quote
    // does not end the value.
    std::size_t close = k + 2;
    while (close < tag.size() && tag[close] != '"') close += tag[close] == '\\' ? 2 : 1;
    // A backslash at the very end can carry close one past the size, hence the comparison with >=.
    if (close >= tag.size()) return std::nullopt;
    // For gorm:"column:id" k is 4 and close is 15, so the value starts at 6 and is 9 characters
    // long.
    const std::string_view value = tag.substr(k + 2, close - k - 2);
    if (!unquotable(value)) return std::nullopt;
    pairs.emplace_back(std::string(tag.substr(0, k)), std::string(value));
    tag.remove_prefix(close + 1);
    if (!tag.empty() && tag[0] != ' ') return std::nullopt;
  }
}

// The pairs the field's tag set holds, in rendering order.
TagPairs expectedPairs(const model::ModelField& field) {
  TagPairs pairs;
  // The lists are compared element by element, so this order has to be the one the tags are
  // rendered in. A key with no values adds no pair, and of several values the first is the one
  // compared.
  for (const char* key : {"gorm", "json"}) {
    const auto* values = field.Tag.Get(key);
    if (values != nullptr && !values->empty()) pairs.emplace_back(key, values->front());
  }
  return pairs;
}

// Order matters: checkImports compares position by position.
constexpr std::array<std::string_view, 5> kTemplateImports = {
    "encoding/json", "time", "gorm.io/datatypes", "gorm.io/gorm", "gorm.io/gorm/schema"};

// Holds references to its three arguments, so they must outlive it; CheckModelShape builds and
// runs it within one expression. The metadata is not const because the field checks take their
// ModelField by mutable reference.
class ShapeCheck {
 public:
  ShapeCheck(const std::string& path, const golang::File& file, ModelMeta& meta)
      : path_(path), file_(file), meta_(meta) {}

  base::Status Run() {
    if (file_.package_name != goTrimmed(meta_.Package)) {
      return fail(file_.package_pos, "package " + file_.package_name + " is not the model package");
    }
    const auto& decls = file_.decls;
    // The size is tested first, which makes the four indexed reads here and below valid.
    if (decls.size() != 4 || !isGen(decls[0], GenDecl::Kind::Import) ||
        !isGen(decls[1], GenDecl::Kind::Const) || !isGen(decls[2], GenDecl::Kind::Type) ||
        decls[3].kind != DeclRef::Kind::Func) {
      return fail(firstUnexpected(), "model file holds declarations the model does not describe");
    }
    if (auto s = checkImports(gen(decls[0])); !s) return s;
    if (auto s = checkConst(gen(decls[1])); !s) return s;
    if (auto s = checkStruct(gen(decls[2])); !s) return s;
    return checkMethod(file_.funcs[decls[3].index]);
  }

 private:
  // The line number comes second among the colon-separated parts, where FailLineNumber looks for
  // one, as long as the path holds no colon.
  base::Status fail(golang::Pos pos, const std::string& message) const {
    return base::Fail(fmt::format("{}:{}:{}: {}", path_, pos.line, pos.col, message));
  }

  bool isGen(const DeclRef& ref, GenDecl::Kind kind) const {
    // The kind must be known before the index is used, since functions and general declarations
    // live in separate vectors. gen() does no such test and may be called only on a reference that
    // passed this one.
    return ref.kind == DeclRef::Kind::Gen && file_.gen_decls[ref.index].kind == kind;
  }
  const GenDecl& gen(const DeclRef& ref) const { return file_.gen_decls[ref.index]; }

  // Where the declaration list first leaves the expected import, const, type, func order.
  golang::Pos firstUnexpected() const {
    static constexpr GenDecl::Kind kinds[] = {GenDecl::Kind::Import, GenDecl::Kind::Const,
                                              GenDecl::Kind::Type};
    for (std::size_t i = 0; i < file_.decls.size(); ++i) {
      // A fifth declaration fails at its own position. When the list is right but too short, the
      // loop finds nothing and the end of the file is reported.
      const bool ok = i < 3 ? isGen(file_.decls[i], kinds[i])
                            : i == 3 && file_.decls[i].kind == DeclRef::Kind::Func;
      if (!ok) return file_.decls[i].pos;
    }
    return file_.end;
  }

  base::Status checkImports(const GenDecl& decl) const {
    bool same = decl.imports.size() == kTemplateImports.size();
    for (std::size_t i = 0; same && i < decl.imports.size(); ++i) {
      // An import with an explicit name differs even when its path is right.
      same = decl.imports[i].name.empty() && decl.imports[i].path == kTemplateImports[i];
    }
    return same ? base::Status{} : fail(decl.pos, "imports differ from the model template");
  }

  base::Status checkConst(const GenDecl& decl) const {
    const std::string name = tableNameConstOf(meta_.ModelStructName);
    // Compared with the source text of the constant, quotes included: table orders needs "orders",
    // and the same name in backquotes fails.
    const std::string literal = "\"" + meta_.TableName + "\"";
    // A backslash would make the literal mean another name than the table's.
    const bool same =
        !decl.parenthesized && decl.values.size() == 1 &&
        decl.values[0].names == std::vector<std::string>{name} && !decl.values[0].type_text &&
        decl.values[0].values.size() == 1 && decl.values[0].values[0].is_basic_lit &&
        decl.values[0].values[0].text == literal && meta_.TableName.find('\\') == std::string::npos;
    if (same) return {};
    return fail(decl.pos, "constant " + name + " does not hold the table name " +
                              base::GoQuote(meta_.TableName));
  }

  base::Status checkStruct(const GenDecl& decl) const {
    const std::string& name = meta_.ModelStructName;
    if (decl.parenthesized || decl.types.size() != 1 || decl.types[0].name != name ||
        !decl.types[0].is_struct || decl.types[0].is_alias) {
      return fail(decl.pos, "type declaration is not the struct " + name);
    }
    const auto& fields = decl.types[0].fields;
    // Runs to the longer of the two lists, so that missing and surplus fields both surface.
    // Matching is by position: with columns a, b, c and struct fields a, c, the failure is at c,
    // which is not the mapped column b.
    for (std::size_t i = 0; i < fields.size() || i < meta_.Fields.size(); ++i) {
      if (i >= fields.size()) {
        // There is no field to point at, so the end of the declaration is given.
        return fail(decl.end, "struct " + name + " lacks field " + meta_.Fields[i].Name);
      }
      if (i >= meta_.Fields.size()) {
        return fail(fields[i].pos, "struct " + name + " holds a field that maps no column");
      }
      if (auto s = checkField(fields[i], meta_.Fields[i]); !s) return s;
    }
    return {};
  }

  base::Status checkField(const golang::StructField& got, model::ModelField& want) const {
    if (!sameField(got, want)) {
      return fail(got.pos, "field of struct " + meta_.ModelStructName +
                               " is not the mapped column " + want.ColumnName);
    }
    // Runs after sameField has shown that the file's tag is this very text, so the result holds
    // for the file too. It catches a setting whose own characters change how the tag is read
    // although both texts agree.
    if (tagPairs(want.Tags()) != expectedPairs(want)) {
      return fail(got.pos,
                  "tag of field " + want.Name + " does not read back as the column's settings");
    }
    return {};
  }

  static bool sameField(const golang::StructField& got, model::ModelField& want) {
    // A declaration of several names, such as A, B int, fails because exactly one is expected. The
    // parsed tag still carries its backquotes, so they are added to the expected text.
    return got.names == std::vector<std::string>{want.Name} && got.type_text == want.Type &&
           got.tag == "`" + want.Tags() + "`";
  }

  base::Status checkMethod(const golang::FuncDecl& func) const {
    // The receiver must be the pointer form; a TableName method on the plain struct type is
    // refused.
    if (func.name == "TableName" && func.receiver_type == "*" + meta_.ModelStructName) return {};
    return fail(func.pos, "function is not the TableName method of " + meta_.ModelStructName);
  }

  const std::string& path_;
  const golang::File& file_;
  ModelMeta& meta_;
};

}  // namespace

base::Status CheckModelShape(const std::string& path, const golang::File& file, ModelMeta& meta) {
  return ShapeCheck(path, file, meta).Run();
}

}  // namespace tabulen::generate
