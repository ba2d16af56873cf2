// Enum types; see enum_types.hpp.
#include "tabulen/enum_types.hpp"

#include <fmt/format.h>

#include <map>

#include "base/quote.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "tabulen/naming.hpp"
#include "tabulen/unicode_text.hpp"

namespace tabulen {
namespace {

// The letters and decimal digits of text, which a Go identifier may hold after its start.
std::string identifierChars(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const base::DecodedRune r = base::DecodeRune(text);
    if (r.valid && (base::IsLetterRune(r.rune) || base::IsDigitRune(r.rune))) {
      out.append(text.substr(0, r.width));
    }
    text.remove_prefix(r.width);
  }
  return out;
}

// Who declares each name of the package, for the message when a name cannot be found.
class PackageNames {
 public:
  bool Taken(const std::string& name) const { return owners_.contains(name); }
  void Claim(const std::string& name, std::string owner) {
    owners_.emplace(name, std::move(owner));
  }
  const std::string& Owner(const std::string& name) const { return owners_.at(name); }

 private:
  std::map<std::string, std::string> owners_;
};

std::string columnOf(const ModelMeta& meta, const EnumType& e) {
  return base::GoQuote(meta.TableName + "." + meta.Fields[e.Field].ColumnName);
}

void setFieldType(ModelField& field, const EnumType& e, const FieldOptions& options) {
  if (!e.Nullable) {
    field.Type = e.Name;
  } else if (options.Nullable == NullableStyle::Sql) {
    field.Type = "sql.Null[" + e.Name + "]";  // the field already imports database/sql
  } else {
    field.Type = "*" + e.Name;
  }
}

base::Status nameOne(ModelMeta& meta, EnumType& e, PackageNames& names,
                     const FieldOptions& options) {
  ModelField& field = meta.Fields[e.Field];
  const std::string base_name = e.SharedType.empty()
                                    ? meta.ModelStructName + field.Name
                                    : ExportedIdentifierOf(exportedName(e.SharedType));
  const std::string second = base_name + "Enum";
  const std::string column = columnOf(meta, e);
  if (!names.Taken(base_name)) {
    e.Name = base_name;
  } else if (!names.Taken(second)) {
    e.Name = second;
  } else {
    return base::Fail(fmt::format(
        "the enum type of column {} cannot be named: {} is declared by {} and {} by {}; leave "
        "one of the tables out, or write [fields] enums = \"strings\"",
        column, base_name, names.Owner(base_name), second, names.Owner(second)));
  }
  names.Claim(e.Name, e.SharedType.empty() ? "the enum type of column " + column
                                           : "the enum type " + base::GoQuote(e.SharedType));
  e.Consts.clear();
  for (std::size_t i = 0; i < e.Labels.size(); ++i) {
    const std::string first = e.Name + EnumLabelNameOf(e.Labels[i], i + 1);
    const std::string numbered = first + "_" + std::to_string(i + 1);
    const std::string& name = !names.Taken(first) ? first : numbered;
    if (names.Taken(name)) {
      return base::Fail(fmt::format(
          "the constant for label {} of column {} cannot be named: {} is declared by {} and {} "
          "by {}; leave one of the tables out, or write [fields] enums = \"strings\"",
          base::GoQuote(e.Labels[i]), column, first, names.Owner(first), numbered,
          names.Owner(numbered)));
    }
    names.Claim(name, "a label of column " + column);
    e.Consts.push_back(EnumConst{name, e.Labels[i]});
  }
  setFieldType(field, e, options);
  return {};
}

}  // namespace

std::optional<std::vector<std::string>> EnumLabelsOf(std::string_view column_type) {
  std::string_view text = column_type;
  if (text.size() < 6 || LowerSimple(text.substr(0, 5)) != "enum(" || text.back() != ')') {
    return std::nullopt;
  }
  text = text.substr(5, text.size() - 6);
  std::vector<std::string> labels;
  while (true) {
    if (text.empty() || text[0] != '\'') return std::nullopt;
    text.remove_prefix(1);
    std::string label;
    while (true) {
      if (text.empty()) return std::nullopt;
      const char c = text[0];
      if (c == '\'' && text.size() > 1 && text[1] == '\'') {
        label += '\'';
        text.remove_prefix(2);
      } else if (c == '\'') {
        text.remove_prefix(1);
        break;
      } else if (c == '\\') {
        // The catalogue doubles a label's backslashes; any other escape is not its form.
        if (text.size() < 2 || text[1] != '\\') return std::nullopt;
        label += '\\';
        text.remove_prefix(2);
      } else {
        label += c;
        text.remove_prefix(1);
      }
    }
    labels.push_back(std::move(label));
    if (text.empty()) return labels;
    if (text[0] != ',') return std::nullopt;
    text.remove_prefix(1);
  }
}

std::string EnumLabelNameOf(std::string_view label, std::size_t position) {
  if (label.empty()) return "Empty";
  std::string name = identifierChars(exportedName(label));
  if (name.empty()) return "Value" + std::to_string(position);
  return name;
}

std::vector<EnumType> EnumColumnsOf(const std::vector<database::ColumnMeta>& columns,
                                    std::string_view table, const FieldOptions& options,
                                    std::vector<std::string>* notes) {
  std::vector<EnumType> enums;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const database::ColumnMeta& column = columns[i];
    if (HasTypeOverride(column, table, options)) continue;
    EnumType e;
    e.Field = i;
    e.Nullable = column.Nullable.value_or(false);
    if (column.Dialect == database::Dialect::PostgreSQL) {
      // The catalogue gives the labels of an enum type, and the type's name.
      if (column.EnumLabels.empty()) continue;
      e.Labels = column.EnumLabels;
      e.SharedType = column.DataType;
    } else {
      if (LowerSimple(column.DataType) != "enum" || !column.ColumnType) continue;
      auto labels = EnumLabelsOf(base::TrimSpace(*column.ColumnType));
      if (!labels) {
        if (notes != nullptr) {
          notes->push_back(
              fmt::format("ENUM column {} stays a string: its labels can't be read "
                          "from its type {}",
                          base::GoQuote(std::string(table) + "." + column.Name),
                          base::GoQuote(*column.ColumnType)));
        }
        continue;
      }
      e.Labels = std::move(*labels);
    }
    enums.push_back(std::move(e));
  }
  return enums;
}

base::Status NameEnumTypes(const std::vector<ModelMeta*>& models, const FieldOptions& options) {
  PackageNames names;
  for (const ModelMeta* meta : models) {
    const std::string owner = "table " + base::GoQuote(meta->TableName);
    // The descriptor variable is kept clear even where no blocks are written, so that the
    // names don't change with that setting.
    for (const std::string& name : ModelDeclarationsOf(meta->ModelStructName)) {
      names.Claim(name, owner);
    }
  }
  std::map<std::string, const EnumType*> shared;  // PostgreSQL type -> where it is declared
  for (ModelMeta* meta : models) {
    for (EnumType& e : meta->Enums) {
      const auto declared = e.SharedType.empty() ? shared.end() : shared.find(e.SharedType);
      if (declared != shared.end()) {
        e.Name = declared->second->Name;
        e.Consts.clear();
        e.Declared = false;
        setFieldType(meta->Fields[e.Field], e, options);
        continue;
      }
      if (auto named = nameOne(*meta, e, names, options); !named) return named;
      if (!e.SharedType.empty()) shared.emplace(e.SharedType, &e);
    }
  }
  return {};
}

}  // namespace tabulen
