// The model template; see render.hpp.
#include "tabulen/render.hpp"

#include <string_view>
#include <vector>

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "tabulen/naming.hpp"

namespace tabulen {
namespace {

// Every import the template offers; the fix-up keeps the ones the text uses. A model whose
// types need more has them after the template's own, before the block's last line.
constexpr std::string_view kImports =
    "import (\n"
    "\t\"encoding/json\"\n"
    "\t\"time\"\n"
    "\n"
    "\t\"gorm.io/datatypes\"\n"
    "\t\"gorm.io/gorm\"\n"
    "\t\"gorm.io/gorm/schema\"\n";
constexpr std::string_view kImportsEnd =
    "\t\n"
    ")\n";

// "// <first line>" and one "// <line>" per further line, so no line feed leaves the comment.
void appendLineComments(std::string& out, std::string_view indent, std::string_view first_prefix,
                        std::string_view text) {
  bool first = true;
  for (std::string_view line : base::Split(text, '\n')) {
    out.append(indent).append("// ").append(first ? first_prefix : "").append(line) += '\n';
    first = false;
  }
}

void appendField(std::string& out, const ModelField& field) {
  const std::string tags = field.Tags();
  if (!field.MultilineComment) {
    out.append("    ").append(field.Name) += ' ';
    out.append(field.Type).append(" `").append(tags).append("` ");
    if (!field.ColumnComment.empty()) out.append("// ").append(field.ColumnComment);
    out += '\n';
    return;
  }
  if (field.ColumnComment.find("*/") == std::string::npos) {
    out.append("    /*\n").append(field.ColumnComment).append("\n    */\n");
  } else {
    // A "*/" in the comment would end a block comment early and turn the rest into code.
    appendLineComments(out, "    ", "", field.ColumnComment);
  }
  out.append("\t").append(field.Name) += ' ';
  out.append(field.Type).append(" `").append(tags).append("` \n");
}

void appendTableNameMethod(std::string& out, const std::string& name) {
  out.append("\n\n// TableName ").append(name).append("'s table name\n");
  out.append("func (*").append(name).append(")TableName()(string){\n");
  out.append("\treturn ").append(TableNameConstOf(name)).append("\n} \n");
}

// An enum type and its constants; the labels are Go string literals, whatever they hold.
void appendEnum(std::string& out, const ModelMeta& meta, const EnumType& e) {
  out.append("// ").append(EnumDocText(meta, e)).append("\n");
  out.append("type ").append(e.Name).append(" string\n\n");
  if (e.Consts.empty()) return;
  out.append("// The labels of ").append(e.Name).append(".\nconst (\n");
  for (const EnumConst& c : e.Consts) {
    out.append("\t").append(c.Name).append(" ").append(e.Name).append(" = ");
    out.append(base::GoQuote(c.Label)).append("\n");
  }
  out.append(")\n\n");
}

}  // namespace

std::string EnumDocText(const ModelMeta& meta, const EnumType& e) {
  std::string text = e.Name + " holds the labels of ";
  if (e.SharedType.empty())
    return text + meta.ModelStructName + "." + meta.Fields[e.Field].Name + ".";
  // The type's name is catalogue text: quoted, it holds no line feed.
  return text + "the enum type " + base::GoQuote(e.SharedType) + ".";
}

const std::vector<std::string_view>& TemplateImports() {
  static const std::vector<std::string_view> paths = {"encoding/json", "time", "gorm.io/datatypes",
                                                      "gorm.io/gorm", "gorm.io/gorm/schema"};
  return paths;
}

bool IsTemplateImport(std::string_view path) {
  for (const std::string_view known : TemplateImports()) {
    if (known == path) return true;
  }
  return false;
}

std::string RenderModel(const ModelMeta& meta) {
  const std::string& name = meta.ModelStructName;
  std::string out = "\n";  // the template's first line is empty; gofmt drops it
  out.append(kModelFileHeader);
  out.append("package ").append(meta.Package).append("\n\n");
  out.append(kImports);
  for (const GoImport& import : ExtraImports(meta)) {
    out += '\t';
    if (!import.Name.empty()) out.append(import.Name) += ' ';
    out.append("\"").append(import.Path).append("\"\n");
  }
  out.append(kImportsEnd).append("\n");
  out.append("const ").append(TableNameConstOf(name)).append(" = \"");
  out.append(meta.TableName).append("\"\n\n");
  for (const EnumType& e : meta.Enums) {
    if (e.Declared) appendEnum(out, meta, e);
  }
  appendLineComments(out, "", name + " ", StructComment(meta));
  out.append("type ").append(name).append(" struct {\n    \n");
  for (const auto& field : meta.Fields) appendField(out, field);
  out.append("}\n\n");
  appendTableNameMethod(out, name);
  return out;
}

}  // namespace tabulen
