// Building a ModelMeta from the catalogue; see model_meta.hpp.
#include "tabulen/model_meta.hpp"

#include <fmt/format.h>

#include "base/quote.hpp"
#include "database/catalogue.hpp"
#include "tabulen/naming.hpp"

namespace tabulen {
namespace {

// Columns paired with the indexes that cover them; an index read that fails is the table's
// failure, since its model would silently lose its index tags.
base::Result<std::vector<Column>> columnsWithIndexes(database::DatabaseSession& db,
                                                     const std::string& table,
                                                     std::vector<database::ColumnMeta> metas,
                                                     const database::CallSite& where) {
  std::vector<Column> columns;
  columns.reserve(metas.size());
  for (auto& meta : metas) columns.push_back(Column{std::move(meta), {}});
  if (columns.empty()) return columns;
  auto indexes = database::GetTableIndex(db, table, where);
  if (!indexes) return base::Fail(indexes.error());
  const auto grouped = GroupByColumn(*indexes);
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

base::Result<ModelMeta> BuildModelMeta(database::DatabaseSession& db, const std::string& table,
                                       const std::string& package, database::CallSite where) {
  auto struct_name = CheckedStructName(table);
  if (!struct_name) return base::Fail(struct_name.error());
  auto metas = database::GetTableColumns(db, table, where);
  if (!metas) return base::Fail(metas.error());
  const auto columns = columnsWithIndexes(db, table, std::move(*metas), where);
  if (!columns) return base::Fail(columns.error());
  auto comment = database::getTableComment(db, table, where);
  if (!comment) return base::Fail(comment.error());
  ModelMeta meta;
  meta.TableName = table;
  meta.ModelStructName = std::move(*struct_name);
  meta.FileName = fileBaseNameOf(table);
  // The struct's doc comment is a Go comment: it can't hold every byte a table comment may.
  meta.TableComment = GoCommentText(*comment);
  meta.Package = package;
  meta.Fields = getFields(*columns);
  return meta;
}

}  // namespace tabulen
