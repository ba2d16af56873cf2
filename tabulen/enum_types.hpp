// Enum types for ENUM columns ([fields] enums = "types"): the labels read from the column's
// full type, the names of the type and of its constants, and the package-wide naming that keeps
// them apart from every other declaration of the model package.
//
// Naming: the type is the struct name followed by the column's field name (orders.status gives
// OrderStatus), or that with "Enum" appended when the package already declares it. A constant
// is the type's name followed by its label named as a field is (pending gives Pending, "in
// progress" and in_progress give InProgress); the empty label gives Empty, a label of which
// nothing is left (only punctuation) gives Value and its 1-based position, and a name already
// taken (two labels that name alike) gets "_" and the position appended. A name that is still
// taken stops the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/catalogue_types.hpp"
#include "tabulen/field_options.hpp"
#include "tabulen/model_meta.hpp"

namespace tabulen {

// The labels of a full type as the catalogue writes it, enum('a','it''s','back\\slash'), in
// order; nullopt when the text is not in that form.
std::optional<std::vector<std::string>> EnumLabelsOf(std::string_view column_type);

// The part of a constant's name that the label at 1-based position gives.
std::string EnumLabelNameOf(std::string_view label, std::size_t position);

// The ENUM columns of a table that get an enum type: those whose type no override decides and
// whose labels can be read. Names are left for NameEnumTypes. A column whose labels can't be
// read (a server that writes them unescaped, where a quote inside one makes them ambiguous)
// stays a string, with a line in *notes.
std::vector<EnumType> EnumColumnsOf(const std::vector<database::ColumnMeta>& columns,
                                    std::string_view table, const FieldOptions& options,
                                    std::vector<std::string>* notes = nullptr);

// Names the enum types and constants of every model of the package (models in table-name
// order, so that the names do not depend on the catalogue's order) and gives the fields their
// type: T, *T or sql.Null[T] as the nullable style says. Fails, naming the declarations in the
// way, when a type or a constant cannot be named.
base::Status NameEnumTypes(const std::vector<ModelMeta*>& models, const FieldOptions& options);

}  // namespace tabulen
