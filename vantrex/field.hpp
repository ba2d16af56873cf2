// The C++ twin of the Go support type vantrex.Field: a table name and a column name.
#pragma once

#include <string>
#include <utility>

namespace vantrex {

class Field {
 public:
  Field() = default;
  // A new Field with the given table and column; this one is unchanged.
  Field Set(std::string table, std::string column) const {
    Field f;
    f.table_ = std::move(table);
    f.column_ = std::move(column);
    return f;
  }
  std::string TabCol() const { return table_ + "." + column_; }

 private:
  std::string table_;
  std::string column_;
};

}  // namespace vantrex
