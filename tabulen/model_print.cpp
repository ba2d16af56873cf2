// The in-process model formatter; see model_print.hpp.
#include "tabulen/model_print.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "golang/printer.hpp"
#include "tabulen/imports.hpp"
#include "tabulen/naming.hpp"
#include "tabulen/render.hpp"

namespace tabulen {
namespace {

// A line comment as gofmt writes it: carriage returns gone, trailing white space trimmed.
std::string lineComment(std::string_view text) {
  std::string scanned;
  golang::ScannedCommentText(text, scanned);
  return std::string(base::TrimRightFunc(scanned, base::IsSpaceRune));
}

// A type gofmt writes as it stands: pointer and slice marks, then a name or a qualified name.
bool isPlainType(std::string_view type) {
  while (type.starts_with('*') || type.starts_with("[]")) {
    type.remove_prefix(type[0] == '*' ? 1 : 2);
  }
  const auto nameByte = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
  };
  const std::size_t dot = type.find('.');
  const std::string_view package = dot == std::string_view::npos ? "" : type.substr(0, dot);
  const std::string_view name = dot == std::string_view::npos ? type : type.substr(dot + 1);
  const auto plain = [&](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), nameByte);
  };
  return plain(name) && (dot == std::string_view::npos || plain(package));
}

// The struct's doc comment. gofmt rewrites a doc comment of a top-level declaration as a Go doc
// comment: blank lines, indented lines (code blocks and lists) and link definitions change their
// form, and "``" and "''" become typographic quotes. Only a plain paragraph of unindented lines
// without those quotes is printed here, as it stands.
std::optional<std::vector<std::string>> structDoc(const std::string& name,
                                                  const std::string& comment) {
  std::vector<std::string> out;
  bool first = true;
  for (const std::string_view line : base::Split(comment, '\n')) {
    std::string text = lineComment("// " + (first ? name + " " : "") + std::string(line));
    if (text.find("``") != std::string::npos || text.find("''") != std::string::npos) {
      return std::nullopt;
    }
    if (!first) {
      const std::string_view body =
          std::string_view(text).substr(std::min<std::size_t>(3, text.size()));
      if (body.empty() || base::IsSpaceRune(base::DecodeRune(body).rune) || body[0] == '[')
        return std::nullopt;
    }
    out.push_back(std::move(text));
    first = false;
  }
  return out;
}

// A field's comment lines before it: a /*-style comment in its gofmt form after each pass, or
// line comments.
struct Doc {
  bool block = false;
  std::vector<std::string> lines;  // whole output lines, indentation included
};

// One gofmt pass over a block comment inside the struct; source holds the comment's lines, the
// first from its "/*" on, the others whole.
std::vector<std::string> blockPass(std::vector<std::string> source) {
  std::vector<std::string> out;
  const auto lines = golang::StripCommentPrefix(std::move(source));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out.push_back(i > 0 && lines[i].empty()
                      ? ""
                      : "\t" + std::string(base::TrimRightFunc(lines[i], base::IsSpaceRune)));
  }
  return out;
}

std::vector<std::string> blockSource(const std::vector<std::string>& printed) {
  std::vector<std::string> source = printed;
  source.front().erase(0, 1);  // the comment begins at its "/*"
  return source;
}

struct PrintedField {
  std::optional<Doc> doc;
  golang::Row row;
};

std::optional<PrintedField> printField(const ModelField& field, bool single) {
  PrintedField out;
  const std::string tag = "`" + field.Tags() + "`";
  if (!isPlainType(field.Type) || tag.find_first_of("\r\n") != std::string::npos) {
    return std::nullopt;
  }
  std::string trailing;
  const std::string& comment = field.ColumnComment;
  if (field.MultilineComment) {
    Doc doc;
    if (comment.find("*/") == std::string::npos) {
      std::string scanned;
      if (!golang::ScannedCommentText("/*\n" + comment + "\n    */", scanned)) return std::nullopt;
      doc.block = true;
      const std::vector<std::string_view> lines = base::Split(scanned, '\n');
      doc.lines = blockPass(std::vector<std::string>(lines.begin(), lines.end()));
    } else {
      for (const std::string_view line : base::Split(comment, '\n')) {
        doc.lines.push_back("\t" + lineComment("// " + std::string(line)));
      }
    }
    out.doc = std::move(doc);
  } else if (comment.find('\n') != std::string::npos) {
    return std::nullopt;
  } else if (!comment.empty()) {
    trailing = lineComment("// " + comment);
  }
  // A struct of one field separates its parts by single blanks; only longer ones align them.
  if (single) {
    out.row.tail = field.Name + " " + field.Type + " " + tag;
    if (!trailing.empty()) out.row.tail += " " + trailing;
  } else if (trailing.empty()) {
    out.row = {{field.Name, field.Type}, tag};
  } else {
    out.row = {{field.Name, field.Type, tag}, trailing};
  }
  return out;
}

// Follows every block comment through further passes until a pass changes none of them.
void repeatPasses(std::vector<PrintedField>& fields, int passes) {
  for (int pass = 1; pass < passes; ++pass) {
    bool changed = false;
    for (auto& field : fields) {
      if (!field.doc || !field.doc->block) continue;
      auto next = blockPass(blockSource(field.doc->lines));
      if (next != field.doc->lines) {
        changed = true;
        field.doc->lines = std::move(next);
      }
    }
    if (!changed) return;
  }
}

// The struct's body: runs of aligned fields, each comment before a field ending a run. A comment
// before the first field keeps the empty line that the template leaves after the brace.
std::string structBody(const std::vector<PrintedField>& fields) {
  std::string out;
  std::vector<golang::Row> run;
  auto flush = [&] {
    for (const auto& line : golang::AlignRows(run)) out.append("\t").append(line) += '\n';
    run.clear();
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].doc) {
      flush();
      if (i == 0) out += '\n';
      for (const auto& line : fields[i].doc->lines) out.append(line) += '\n';
    }
    run.push_back(fields[i].row);
  }
  flush();
  return out;
}

// An enum type and its constants as gofmt lays them out: the constants' names and types
// aligned in columns, each line "= " and the label's literal after them. nullopt where gofmt
// would rewrite the doc comment (typographic quotes).
std::optional<std::string> enumDecls(const ModelMeta& meta, const EnumType& e) {
  const std::string doc = lineComment("// " + EnumDocText(meta, e));
  if (doc.find("``") != std::string::npos || doc.find("''") != std::string::npos) {
    return std::nullopt;
  }
  std::string out = doc + "\ntype " + e.Name + " string\n\n";
  if (e.Consts.empty()) return out;
  std::vector<golang::Row> rows;
  for (const EnumConst& c : e.Consts) {
    rows.push_back({{c.Name, e.Name}, "= " + base::GoQuote(c.Label)});
  }
  out += "// The labels of " + e.Name + ".\nconst (\n";
  for (const auto& line : golang::AlignRows(rows)) out.append("\t").append(line) += '\n';
  return out + ")\n\n";
}

}  // namespace

std::optional<std::string> PrintModel(std::string_view raw, const golang::File& file,
                                      const ModelMeta& meta, int passes) {
  if (raw != RenderModel(meta)) return std::nullopt;
  std::string enums;
  for (const EnumType& e : meta.Enums) {
    if (!e.Declared) continue;
    auto printed = enumDecls(meta, e);
    if (!printed) return std::nullopt;
    enums += *printed;
  }
  // gofmt counts a form feed inside a comment or a literal as a line break when it places what
  // follows, which moves fields onto other lines and ends alignment runs.
  if (raw.find('\f') != std::string_view::npos) return std::nullopt;
  const std::string& name = meta.ModelStructName;
  const auto doc = structDoc(name, StructComment(meta));
  if (!doc) return std::nullopt;
  std::vector<PrintedField> fields;
  for (const auto& field : meta.Fields) {
    auto printed = printField(field, meta.Fields.size() == 1);
    if (!printed) return std::nullopt;
    fields.push_back(std::move(*printed));
  }
  repeatPasses(fields, passes);

  std::string out(kModelFileHeader);
  out.append("package ").append(file.package_name).append("\n\n");
  const std::string imports = ArrangeImports(UsedImports(file));
  if (!imports.empty()) out.append(imports).append("\n\n");
  const std::string table_const = TableNameConstOf(name);
  out.append("const ").append(table_const).append(" = \"").append(meta.TableName).append("\"\n\n");
  out.append(enums);
  for (const auto& line : *doc) out.append(line) += '\n';
  out.append("type ").append(name).append(" struct {\n");
  out.append(structBody(fields)).append("}\n");
  out.append("\n// TableName ").append(name).append("'s table name\n");
  out.append("func (*").append(name).append(") TableName() string {\n");
  out.append("\treturn ").append(table_const).append("\n}\n");
  return out;
}

}  // namespace tabulen
