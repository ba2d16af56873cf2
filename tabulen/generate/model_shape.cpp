// Shape check of a rendered model; see model_shape.hpp.
#include "tabulen/generate/model_shape.hpp"

#include <array>

#include <fmt/format.h>

#include "base/quote.hpp"
#include "tabulen/naming.hpp"

namespace tabulen::generate {
namespace {

using golang::DeclRef;
using golang::GenDecl;

constexpr std::array<std::string_view, 5> kTemplateImports = {
    "encoding/json", "time", "gorm.io/datatypes", "gorm.io/gorm", "gorm.io/gorm/schema"};

class ShapeCheck {
 public:
  ShapeCheck(const std::string& path, const golang::File& file, ModelMeta& meta)
      : path_(path), file_(file), meta_(meta) {}

  base::Status Run() {
    if (file_.package_name != meta_.Package) {
      return fail(file_.package_pos, "package " + file_.package_name + " is not the model package");
    }
    const auto& decls = file_.decls;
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
  base::Status fail(golang::Pos pos, const std::string& message) const {
    return base::Fail(fmt::format("{}:{}:{}: {}", path_, pos.line, pos.col, message));
  }

  bool isGen(const DeclRef& ref, GenDecl::Kind kind) const {
    return ref.kind == DeclRef::Kind::Gen && file_.gen_decls[ref.index].kind == kind;
  }
  const GenDecl& gen(const DeclRef& ref) const { return file_.gen_decls[ref.index]; }

  // Where the declaration list first leaves the expected import, const, type, func order.
  golang::Pos firstUnexpected() const {
    static constexpr GenDecl::Kind kinds[] = {GenDecl::Kind::Import, GenDecl::Kind::Const,
                                              GenDecl::Kind::Type};
    for (std::size_t i = 0; i < file_.decls.size(); ++i) {
      const bool ok = i < 3 ? isGen(file_.decls[i], kinds[i])
                            : i == 3 && file_.decls[i].kind == DeclRef::Kind::Func;
      if (!ok) return file_.decls[i].pos;
    }
    return file_.end;
  }

  base::Status checkImports(const GenDecl& decl) const {
    bool same = decl.imports.size() == kTemplateImports.size();
    for (std::size_t i = 0; same && i < decl.imports.size(); ++i) {
      same = decl.imports[i].name.empty() && decl.imports[i].path == kTemplateImports[i];
    }
    return same ? base::Status{} : fail(decl.pos, "imports differ from the model template");
  }

  base::Status checkConst(const GenDecl& decl) const {
    const std::string name = tableNameConstOf(meta_.ModelStructName);
    const std::string literal = "\"" + meta_.TableName + "\"";
    // A backslash would make the literal mean another name than the table's.
    const bool same = !decl.parenthesized && decl.values.size() == 1 &&
                      decl.values[0].names == std::vector<std::string>{name} &&
                      !decl.values[0].type_text && decl.values[0].values.size() == 1 &&
                      decl.values[0].values[0].is_basic_lit &&
                      decl.values[0].values[0].text == literal &&
                      meta_.TableName.find('\\') == std::string::npos;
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
    for (std::size_t i = 0; i < fields.size() || i < meta_.Fields.size(); ++i) {
      if (i >= fields.size()) return fail(decl.end, "struct " + name + " lacks field " + meta_.Fields[i].Name);
      if (i >= meta_.Fields.size() || !sameField(fields[i], meta_.Fields[i])) {
        return fail(fields[i].pos, "field of struct " + name + " is not the mapped column" +
                                       (i < meta_.Fields.size() ? " " + meta_.Fields[i].ColumnName : ""));
      }
    }
    return {};
  }

  static bool sameField(const golang::StructField& got, model::ModelField& want) {
    return got.names == std::vector<std::string>{want.Name} && got.type_text == want.Type &&
           got.tag == "`" + want.Tags() + "`";
  }

  base::Status checkMethod(const golang::FuncDecl& func) const {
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
