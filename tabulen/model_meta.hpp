// The description of one model file: table, struct and file names, comment, package and the
// mapped fields, built from the catalogue for one table.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "tabulen/model_field.hpp"
#include "tabulen/table_source.hpp"

namespace tabulen {

// One constant of an enum type: its name and the label it stands for.
struct EnumConst {
  std::string Name;
  std::string Label;
  bool operator==(const EnumConst&) const = default;
};

// The named string type of an ENUM column, declared in its table's model file. Name and Consts
// are given once every model of the run is known (NameEnumTypes), since they must not collide
// with any other declaration of the package.
struct EnumType {
  std::size_t Field = 0;            // the column's field in Fields
  std::vector<std::string> Labels;  // in the column's order
  bool Nullable = false;
  // PostgreSQL: the enum type's own name, which every column of that type shares; the type is
  // declared once, in the file of the first table (by name) that has such a column.
  std::string SharedType;
  std::string Name;
  std::vector<EnumConst> Consts;  // one per label, in the same order; empty where not declared
  bool Declared = true;           // false where another file declares the shared type
};

struct ModelMeta {
  std::string TableName;
  std::string ModelStructName;
  std::string FileName;
  std::string TableComment;
  std::string Package;
  std::vector<ModelField> Fields;
  // With [fields] enums = "types": the enum types of the model's ENUM columns.
  std::vector<EnumType> Enums;
  // With associations on: the column lists of the table's unique indexes (the primary key
  // among them), which tell a has-one from a has-many.
  std::vector<std::vector<std::string>> UniqueKeys;
  // Lines for the run's output about what the options could not do for this table, printed
  // once every model is complete.
  std::vector<std::string> Notes;
};

// The struct's doc comment text: the table comment, or "mapped from table <t>" without one.
inline std::string StructComment(const ModelMeta& meta) {
  if (!meta.TableComment.empty()) return meta.TableComment;
  return "mapped from table <" + meta.TableName + ">";
}

// The struct name of a table, checked: "model name %q is invalid: %w" on failure.
base::Result<std::string> CheckedStructName(const std::string& table);

// The model of one table from its checked struct name and its catalogue: nullable columns
// become pointers and the indexes go into the tags.
// The options are the project file's types and styles.
ModelMeta BuildModelMeta(const std::string& table, std::string struct_name,
                         TableCatalogue catalogue, const std::string& package,
                         const FieldOptions& options = {});

// The imports the model's fields need beyond the template's, sorted, each once.
std::vector<GoImport> ExtraImports(const ModelMeta& meta);

}  // namespace tabulen
