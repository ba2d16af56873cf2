// Building a ModelMeta from the catalogue; see model_meta.hpp.
#include "tabulen/model_meta.hpp"

#include <fmt/format.h>

#include <set>

#include "base/quote.hpp"
#include "tabulen/enum_types.hpp"
#include "tabulen/naming.hpp"
#include "tabulen/render.hpp"

namespace tabulen {
namespace {

// Columns paired with the indexes that cover them.
std::vector<Column> columnsWithIndexes(TableCatalogue& catalogue) {
  std::vector<Column> columns;
  columns.reserve(catalogue.Columns.size());
  for (auto& meta : catalogue.Columns) columns.push_back(Column{std::move(meta), {}});
  const auto grouped = GroupByColumn(catalogue.Indexes);
  for (auto& column : columns) {
    if (auto it = grouped.find(column.Meta.Name); it != grouped.end()) column.Indexes = it->second;
  }
  return columns;
}

}  // namespace

base::Result<std::string> CheckedStructName(const std::string& table) {
  std::string name = structNameOf(table);
  if (auto check = checkStructName(name); !check) {
    return base::Wrap(fmt::format("model name {} is invalid", base::GoQuote(name)), check.error());
  }
  return name;
}

ModelMeta BuildModelMeta(const std::string& table, std::string struct_name,
                         TableCatalogue catalogue, const std::string& package,
                         const FieldOptions& options) {
  ModelMeta meta;
  meta.TableName = catalogue.TableName.empty() ? table : catalogue.TableName;
  meta.ModelStructName = std::move(struct_name);
  meta.FileName = ModelFileNameOf(table);
  // The struct's doc comment is a Go comment: it can't hold every byte a table comment may.
  meta.TableComment = GoCommentText(catalogue.Comment);
  meta.Package = package;
  if (options.Enums == EnumStyle::Types)
    meta.Enums = EnumColumnsOf(catalogue.Columns, table, options, &meta.Notes);
  if (options.Relations.Any()) {
    for (const database::IndexMeta& index : catalogue.Indexes) {
      if (index.Unique || index.PrimaryKey) meta.UniqueKeys.push_back(index.Columns);
    }
  }
  meta.Fields = getFields(columnsWithIndexes(catalogue), table, options);
  return meta;
}

std::vector<GoImport> ExtraImports(const ModelMeta& meta) {
  std::set<GoImport> imports;
  for (const ModelField& field : meta.Fields) {
    for (const GoImport& import : field.Imports) {
      if (!import.Name.empty() || !IsTemplateImport(import.Path)) imports.insert(import);
    }
  }
  return {imports.begin(), imports.end()};
}

}  // namespace tabulen
