// The description of one model file: table, struct and file names, comment, package and the
// mapped fields, built from the catalogue for one table.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "database/session.hpp"
#include "tabulen/model_field.hpp"

namespace tabulen {

struct ModelMeta {
  std::string TableName;
  std::string ModelStructName;
  std::string FileName;
  std::string TableComment;
  std::string Package;
  std::vector<ModelField> Fields;
};

// The struct's doc comment text: the table comment, or "mapped from table <t>" without one.
inline std::string StructComment(const ModelMeta& meta) {
  if (!meta.TableComment.empty()) return meta.TableComment;
  return "mapped from table <" + meta.TableName + ">";
}

// The struct name of a table, checked: "model name %q is invalid: %w" on failure.
base::Result<std::string> CheckedStructName(const std::string& table);

// Builds the model of one table: name check (before any catalogue read), columns, indexes
// (only when there are columns), comment and fields; nullable columns become pointers and the
// indexes go into the tags. Fails with the name-check error or the first failed catalogue
// read's error unchanged; that read's trace names where.
base::Result<ModelMeta> BuildModelMeta(database::DatabaseSession& db, const std::string& table,
                                       const std::string& package, database::CallSite where);

}  // namespace tabulen
