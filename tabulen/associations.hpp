// GORM association fields from the foreign keys between the tables of one run ([relations]).
//
// A single-column foreign key from table R (column c) to table P (column k) gives:
// - belongs_to, on R: a pointer to P's model, tagged foreignKey:<c's field>;references:<k's
//   field>, named after c's field without its "ID" (customer_id gives Customer, id_customer
//   too);
// - has_one, on P, when c alone is unique in R (a unique index or the primary key): a pointer to
//   R's model, named after R's struct (CustomerProfile);
// - has_many, on P otherwise: a slice of R's models, named after R's table (order_items gives
//   OrderItems).
// When R has several foreign keys to P, the names on P end in "By" and the belongs_to name
// (OrdersByBillingAddress, OrdersByShippingAddress). A name that the struct already has (a
// column's field, an earlier association, the TableName method) is tried with "Ref" appended,
// then as the constraint's name; the json key is the name in snake case (camel case with
// json = "camel"), with ",omitempty".
//
// Left out, each with a note: composite keys; keys whose columns have no field; a has_one of a
// self-reference and a belongs_to whose referenced model has a field of the foreign key's name
// (GORM would read either the other way round); a key for which no name is free. Keys to a
// table outside the run give nothing.
#pragma once

#include <string>
#include <vector>

#include "records/foreign_key_types.hpp"
#include "tabulen/field_options.hpp"
#include "tabulen/model_meta.hpp"

namespace tabulen {

// Appends the association fields to the models (in table-name order) for keys, sorted by table
// and constraint; returns the notes of the keys left out, in that order.
std::vector<std::string> AddAssociations(const std::vector<ModelMeta*>& models,
                                         std::vector<database::ForeignKeyMeta> keys,
                                         const FieldOptions& options);

}  // namespace tabulen
