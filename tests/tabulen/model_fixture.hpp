// Hand-built models for the rendering and generator tests: fields as the mapping makes them,
// without a catalogue.
#pragma once

#include <string>
#include <vector>

#include "tabulen/model_meta.hpp"
#include "tabulen/naming.hpp"

namespace tabulen::fixture {

// A field with the settings "column:<column>" plus extra settings, and the JSON name.
inline ModelField Field(const std::string& column, const std::string& type,
                        const std::string& comment = "",
                        std::vector<std::pair<std::string, std::string>> settings = {}) {
  ModelField f;
  f.Name = fieldNameOf(column);
  f.Type = type;
  f.ColumnName = column;
  f.ColumnComment = comment;
  f.MultilineComment = comment.find('\n') != std::string::npos;
  f.GORMTag.Set("column", {column});
  for (const auto& [key, value] : settings) f.GORMTag.Append(key, {value});
  f.Tag.Set("json", {column});
  f.Tag.Set("gorm", {GormTagOf(f.GORMTag, comment)});
  return f;
}

inline ModelMeta Model(const std::string& table, std::vector<ModelField> fields,
                       const std::string& comment = "", const std::string& package = "dbmodel") {
  ModelMeta m;
  m.TableName = table;
  m.ModelStructName = structNameOf(table);
  m.FileName = FileBaseNameOf(table);
  m.TableComment = comment;
  m.Package = package;
  m.Fields = std::move(fields);
  return m;
}

}  // namespace tabulen::fixture
