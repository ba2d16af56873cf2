// Shape check of a rendered model; see model_shape.hpp.
#include "tabulen/model_shape.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

#include "base/quote.hpp"
#include "tabulen/naming.hpp"
#include "tabulen/render.hpp"
#include "tabulen/tag_set.hpp"

namespace tabulen {
namespace {

using golang::DeclRef;
using golang::GenDecl;

using TagPairs = std::vector<std::pair<std::string, std::string>>;

// The package option is written untrimmed after "package "; Go's own white space around it
// separates tokens and is gone once the file is formatted.
std::string_view goTrimmed(std::string_view text) {
  // Only these four bytes count as white space to Go's scanner, so a form feed or a no-break space
  // stays in the text and makes the comparison in Run fail.
  constexpr std::string_view kGoSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kGoSpace);
  // Text made up of nothing but white space gives an empty view; without this exit, substr would
  // be called with npos and throw.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kGoSpace) - first + 1);
}

// The pairs of a struct tag as Go's reflect.StructTag reads them: key:"value" separated by
// spaces, values unquoted; nullopt when the tag is not in that form.
std::optional<TagPairs> tagPairs(std::string_view tag) {
  TagPairs pairs;
  while (true) {
    while (!tag.empty() && tag[0] == ' ') tag.remove_prefix(1);
    // The one successful exit: an empty tag gives an empty list, and spaces after the last pair
    // are accepted.
    if (tag.empty()) return pairs;
    std::size_t k = 0;
    while (k < tag.size() && tag[k] > ' ' && tag[k] != ':' && tag[k] != '"' && tag[k] != 0x7f) ++k;
    // A key needs at least one byte and must be followed directly by a colon and a quote. The size
    // test comes before the two reads, which keeps them inside the tag.
    if (k == 0 || k + 1 >= tag.size() || tag[k] != ':' || tag[k + 1] != '"') return std::nullopt;
    // The scan for the closing quote steps over a backslash together with the byte after it, so an
    // escaped quote does not end the value. For json:"id", k is 4, close runs from 6 to 8, and the
    // value is the 2 bytes from 6.
    std::size_t close = k + 2;
    while (close < tag.size() && tag[close] != '"') close += tag[close] == '\\' ? 2 : 1;
    // Reached when no closing quote exists, or when a final backslash made the scan step beyond
    // the end.
    if (close >= tag.size()) return std::nullopt;
    auto value = UnquoteTagValue(tag.substr(k + 2, close - k - 2));
    if (!value) return std::nullopt;
    pairs.emplace_back(std::string(tag.substr(0, k)), std::move(*value));
    tag.remove_prefix(close + 1);
    // A pair that follows without a space is refused, so a:"1"b:"2" is no valid tag here.
    if (!tag.empty() && tag[0] != ' ') return std::nullopt;
  }
}

// The pairs the field's tag set holds, in rendering order.
TagPairs expectedPairs(const ModelField& field) {
  TagPairs pairs;
  // The order matters, because the caller compares two vectors and not two sets. Keys without a
  // value are left out, as for a column whose GORM settings come out empty.
  for (const char* key : {"gorm", "json"}) {
    const auto* values = field.Tag.Get(key);
    if (values != nullptr && !values->empty()) pairs.emplace_back(key, values->front());
  }
  return pairs;
}

class ShapeCheck {
 public:
  ShapeCheck(const std::string& path, const golang::File& file, const ModelMeta& meta)
      : path_(path), file_(file), meta_(meta) {}

  base::Status Run() {
    if (file_.package_name != goTrimmed(meta_.Package)) {
      return fail(file_.package_pos, "package " + file_.package_name + " is not the model package");
    }
    const auto& decls = file_.decls;
    const std::vector<Expected> expected = expectedDecls();
    for (std::size_t i = 0; i < decls.size() || i < expected.size(); ++i) {
      if (i >= decls.size() || i >= expected.size() || !isKind(decls[i], expected[i].kind)) {
        return fail(i < decls.size() ? decls[i].pos : file_.end,
                    "model file holds declarations the model does not describe");
      }
    }
    for (std::size_t i = 0; i < decls.size(); ++i) {
      if (auto s = checkDecl(decls[i], expected[i]); !s) return s;
    }
    return {};
  }

 private:
  base::Status fail(golang::Pos pos, const std::string& message) const {
    return base::Fail(fmt::format("{}:{}:{}: {}", path_, pos.line, pos.col, message));
  }

  // One top-level declaration as the model describes it, in file order.
  struct Expected {
    enum class Kind { Imports, TableConst, EnumType, EnumConsts, Struct, Method } kind;
    const EnumType* enum_type = nullptr;
  };

  std::vector<Expected> expectedDecls() const {
    using K = Expected::Kind;
    std::vector<Expected> out = {{K::Imports}, {K::TableConst}};
    for (const EnumType& e : meta_.Enums) {
      if (!e.Declared) continue;
      out.push_back({K::EnumType, &e});
      if (!e.Consts.empty()) out.push_back({K::EnumConsts, &e});
    }
    out.push_back({K::Struct});
    out.push_back({K::Method});
    return out;
  }

  bool isKind(const DeclRef& ref, Expected::Kind kind) const {
    using K = Expected::Kind;
    if (kind == K::Method) return ref.kind == DeclRef::Kind::Func;
    if (ref.kind != DeclRef::Kind::Gen) return false;
    const GenDecl::Kind got = file_.gen_decls[ref.index].kind;
    switch (kind) {
      case K::Imports:
        return got == GenDecl::Kind::Import;
      case K::TableConst:
      case K::EnumConsts:
        return got == GenDecl::Kind::Const;
      default:
        return got == GenDecl::Kind::Type;
    }
  }

  base::Status checkDecl(const DeclRef& ref, const Expected& want) const {
    using K = Expected::Kind;
    if (want.kind == K::Method) return checkMethod(file_.funcs[ref.index]);
    const GenDecl& decl = file_.gen_decls[ref.index];
    switch (want.kind) {
      case K::Imports:
        return checkImports(decl);
      case K::TableConst:
        return checkConst(decl);
      case K::EnumType:
        return checkEnumType(decl, *want.enum_type);
      case K::EnumConsts:
        return checkEnumConsts(decl, *want.enum_type);
      default:
        return checkStruct(decl);
    }
  }

  base::Status checkEnumType(const GenDecl& decl, const EnumType& e) const {
    const bool same = !decl.parenthesized && decl.types.size() == 1 &&
                      decl.types[0].name == e.Name && !decl.types[0].is_struct &&
                      !decl.types[0].is_alias && decl.types[0].type_text == "string";
    if (same) return {};
    return fail(decl.pos, "type declaration is not the enum type " + e.Name);
  }

  base::Status checkEnumConsts(const GenDecl& decl, const EnumType& e) const {
    bool same = decl.parenthesized && decl.values.size() == e.Consts.size();
    for (std::size_t i = 0; same && i < e.Consts.size(); ++i) {
      const golang::ValueSpec& spec = decl.values[i];
      same = spec.names == std::vector<std::string>{e.Consts[i].Name} && spec.type_text &&
             *spec.type_text == e.Name && spec.values.size() == 1 && spec.values[0].is_basic_lit &&
             spec.values[0].text == base::GoQuote(e.Consts[i].Label);
    }
    if (same) return {};
    return fail(decl.pos, "constants are not the labels of " + e.Name);
  }

  base::Status checkImports(const GenDecl& decl) const {
    std::vector<GoImport> expected;
    for (const std::string_view path : TemplateImports()) expected.emplace_back(std::string(path));
    for (GoImport& import : ExtraImports(meta_)) expected.push_back(std::move(import));
    bool same = decl.imports.size() == expected.size();
    for (std::size_t i = 0; same && i < decl.imports.size(); ++i) {
      same = decl.imports[i].name == expected[i].Name && decl.imports[i].path == expected[i].Path;
    }
    return same ? base::Status{} : fail(decl.pos, "imports differ from the model template");
  }

  base::Status checkConst(const GenDecl& decl) const {
    const std::string name = TableNameConstOf(meta_.ModelStructName);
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
    // Runs to the longer of the two lists, so a surplus on either side is reported: with 3 parsed
    // and 5 mapped fields, i = 3 fails as a missing field.
    for (std::size_t i = 0; i < fields.size() || i < meta_.Fields.size(); ++i) {
      if (i >= fields.size()) {
        return fail(decl.end, "struct " + name + " lacks field " + meta_.Fields[i].Name);
      }
      if (i >= meta_.Fields.size()) {
        return fail(fields[i].pos, "struct " + name + " holds a field that maps no column");
      }
      if (auto s = checkField(fields[i], meta_.Fields[i]); !s) return s;
    }
    return {};
  }

  base::Status checkField(const golang::StructField& got, const ModelField& want) const {
    if (!sameField(got, want)) {
      return fail(got.pos, "field of struct " + meta_.ModelStructName +
                               " is not the mapped column " + want.ColumnName);
    }
    // Equal text alone does not show that the tag means what was intended, since both sides come
    // from the same rendering. Parsing it and comparing the values with the tag set catches
    // quoting that changes a value.
    if (tagPairs(want.Tags()) != expectedPairs(want)) {
      return fail(got.pos,
                  "tag of field " + want.Name + " does not read back as the column's settings");
    }
    return {};
  }

  // The name list must hold exactly one name, so a declaration of several names with one type does
  // not match.
  static bool sameField(const golang::StructField& got, const ModelField& want) {
    return got.names == std::vector<std::string>{want.Name} && got.type_text == want.Type &&
           got.tag == "`" + want.Tags() + "`";
  }

  base::Status checkMethod(const golang::FuncDecl& func) const {
    if (func.name == "TableName" && func.receiver_type == "*" + meta_.ModelStructName) return {};
    return fail(func.pos, "function is not the TableName method of " + meta_.ModelStructName);
  }

  const std::string& path_;
  const golang::File& file_;
  const ModelMeta& meta_;
};

}  // namespace

base::Status CheckModelShape(const std::string& path, const golang::File& file,
                             const ModelMeta& meta) {
  return ShapeCheck(path, file, meta).Run();
}

}  // namespace tabulen
