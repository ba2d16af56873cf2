// Associations from foreign keys; see associations.hpp.
#include "tabulen/associations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "tabulen/naming.hpp"

namespace tabulen {
namespace {

using database::ForeignKeyMeta;

bool sameAsciiCaseless(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The field of a column. MySQL compares column names without case and may report a key's
// column as its definition wrote it (REFERENCES t (ID) for a column id): without an exact
// match, the one column that matches without case is it.
const ModelField* fieldOfColumn(const ModelMeta& meta, const std::string& column) {
  const ModelField* caseless = nullptr;
  int caseless_matches = 0;
  for (const ModelField& field : meta.Fields) {
    if (field.ColumnName.empty()) continue;
    if (field.ColumnName == column) return &field;
    if (sameAsciiCaseless(field.ColumnName, column)) {
      caseless = &field;
      ++caseless_matches;
    }
  }
  return caseless_matches == 1 ? caseless : nullptr;
}

bool hasFieldNamed(const ModelMeta& meta, const std::string& name) {
  return std::any_of(meta.Fields.begin(), meta.Fields.end(),
                     [&](const ModelField& f) { return f.Name == name; });
}

bool isUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }

// The name a foreign key's field gives its association: CustomerID and IDCustomer give
// Customer; any other name is its own (and then taken by the field itself).
std::string belongsToBase(const std::string& field) {
  if (field.size() > 2 && field.ends_with("ID")) return field.substr(0, field.size() - 2);
  if (field.size() > 2 && field.starts_with("ID") && isUpperAscii(field[2])) return field.substr(2);
  return field;
}

// The field and json names taken in each struct as associations are added.
class StructNames {
 public:
  explicit StructNames(const ModelMeta& meta) {
    fields_.insert("TableName");
    for (const ModelField& field : meta.Fields) {
      fields_.insert(field.Name);
      if (const auto* json = field.Tag.Get("json"); json != nullptr && !json->empty()) {
        keys_.insert(json->front().substr(0, json->front().find(',')));
      }
    }
  }

  // The first candidate that is an exported identifier and not taken.
  std::optional<std::string> Pick(const std::vector<std::string>& candidates) const {
    for (const std::string& name : candidates) {
      if (name.empty() || ExportedIdentifierOf(name) != name) continue;
      if (!fields_.contains(name)) return name;
    }
    return std::nullopt;
  }

  std::string JSONKey(const std::string& name, JsonStyle style) {
    std::string key =
        JsonKeyOf(name, style == JsonStyle::Camel ? JsonStyle::Camel : JsonStyle::Snake);
    while (keys_.contains(key)) key += '_';
    return key;
  }

  void Take(const std::string& name, const std::string& key) {
    fields_.insert(name);
    keys_.insert(key);
  }

 private:
  std::set<std::string> fields_;
  std::set<std::string> keys_;
};

class Builder {
 public:
  Builder(const std::vector<ModelMeta*>& models, const FieldOptions& options) : options_(options) {
    for (ModelMeta* meta : models) {
      by_table_.emplace(meta->TableName, meta);
      names_.emplace(meta, StructNames(*meta));
    }
  }

  void Add(const std::vector<ForeignKeyMeta>& keys) {
    std::map<std::pair<std::string, std::string>, int> between;  // (R, P) -> keys
    for (const ForeignKeyMeta& key : keys) {
      if (inRun(key)) ++between[{key.Table, key.ReferencedTable}];
    }
    for (const ForeignKeyMeta& key : keys) {
      if (inRun(key)) addKey(key, between[{key.Table, key.ReferencedTable}] > 1);
    }
    // A struct's own keys first, then the keys of the tables that refer to it.
    for (auto& [meta, fields] : added_) {
      for (auto* list : {&fields.belongs_to, &fields.has}) {
        for (ModelField& field : *list) meta->Fields.push_back(std::move(field));
      }
    }
  }

  std::vector<std::string> notes;

 private:
  bool inRun(const ForeignKeyMeta& key) const {
    return key.ReferencedSchema == key.Schema && by_table_.contains(key.Table) &&
           by_table_.contains(key.ReferencedTable);
  }

  void note(const ForeignKeyMeta& key, const std::string& why) {
    notes.push_back(fmt::format("foreign key {} of table <{}> gives no association: {}", key.Name,
                                key.Table, why));
  }

  bool uniqueIn(const ModelMeta& meta, const std::string& column) const {
    const std::vector<std::string> alone{column};
    return std::find(meta.UniqueKeys.begin(), meta.UniqueKeys.end(), alone) !=
           meta.UniqueKeys.end();
  }

  void addKey(const ForeignKeyMeta& key, bool several) {
    ModelMeta& from = *by_table_.at(key.Table);
    ModelMeta& to = *by_table_.at(key.ReferencedTable);
    if (key.Columns.empty() || key.Columns.size() != key.ReferencedColumns.size()) {
      note(key, "the catalogue gives no column pairs for it");
      return;
    }
    if (key.Columns.size() != 1) {
      note(key, "composite keys are left out; write the association by hand");
      return;
    }
    const ModelField* fk = fieldOfColumn(from, key.Columns[0]);
    const ModelField* ref = fieldOfColumn(to, key.ReferencedColumns[0]);
    if (fk == nullptr || ref == nullptr) {
      note(key, "its columns have no fields");
      return;
    }
    const std::string fk_name = fk->Name;
    const std::string ref_name = ref->Name;
    const bool self = &from == &to;
    const std::string base = belongsToBase(fk_name);
    const std::string constraint = ExportedIdentifierOf(exportedName(key.Name));
    const std::string tag = "foreignKey:" + fk_name + ";references:" + ref_name;
    if (options_.Relations.BelongsTo) {
      if (!self && hasFieldNamed(to, fk_name)) {
        note(key, fmt::format("{} has a field {} too, so GORM would read {}'s pointer as has one",
                              to.ModelStructName, fk_name, from.ModelStructName));
      } else {
        add(key, from, {base, base + "Ref", constraint}, "*" + to.ModelStructName, tag, true);
      }
    }
    if (uniqueIn(from, key.Columns[0])) {
      if (!options_.Relations.HasOne) return;
      if (self) {
        note(key, "the has one of a self-reference is left out, since GORM reads it as belongs to");
        return;
      }
      const std::string name = from.ModelStructName + (several ? "By" + base : "");
      add(key, to, {name, name + "Ref", constraint}, "*" + from.ModelStructName, tag, false);
    } else if (options_.Relations.HasMany) {
      const std::string name = exportedName(from.TableName) + (several ? "By" + base : "");
      add(key, to, {name, name + "Ref", constraint}, "[]" + from.ModelStructName, tag, false);
    }
  }

  void add(const ForeignKeyMeta& key, ModelMeta& meta, const std::vector<std::string>& candidates,
           const std::string& type, const std::string& tag, bool belongs_to) {
    StructNames& names = names_.at(&meta);
    const auto name = names.Pick(candidates);
    if (!name) {
      note(key, fmt::format("{} has fields named {} already", meta.ModelStructName,
                            fmt::join(candidates, ", ")));
      return;
    }
    const std::string json = names.JSONKey(*name, options_.Json);
    names.Take(*name, json);
    ModelField field;
    field.Name = *name;
    field.Type = type;
    field.Tag.Set("gorm", {tag});
    field.Tag.Set("json", {json + ",omitempty"});
    Added& added = added_[&meta];
    (belongs_to ? added.belongs_to : added.has).push_back(std::move(field));
  }

  struct Added {
    std::vector<ModelField> belongs_to;
    std::vector<ModelField> has;
  };

  const FieldOptions& options_;
  std::map<std::string, ModelMeta*> by_table_;
  std::map<const ModelMeta*, StructNames> names_;
  std::map<ModelMeta*, Added> added_;  // the fields for each struct, appended once all are named
};

}  // namespace

std::vector<std::string> AddAssociations(const std::vector<ModelMeta*>& models,
                                         std::vector<database::ForeignKeyMeta> keys,
                                         const FieldOptions& options) {
  std::sort(keys.begin(), keys.end(), [](const ForeignKeyMeta& a, const ForeignKeyMeta& b) {
    return std::tie(a.Table, a.Name) < std::tie(b.Table, b.Name);
  });
  Builder builder(models, options);
  builder.Add(keys);
  return std::move(builder.notes);
}

}  // namespace tabulen
