// The catalogue's record of one FOREIGN KEY constraint. A plain value, like the records of
// catalogue_types.hpp: the model generator builds associations on it without knowing how it was
// read.
#pragma once

#include <string>
#include <vector>

namespace database {

struct ForeignKeyMeta {
  std::string Schema;                // of the referencing table
  std::string Table;                 // the referencing table
  std::string Name;                  // the constraint's name
  std::vector<std::string> Columns;  // the referencing columns, in key order
  std::string ReferencedSchema;
  std::string ReferencedTable;
  std::vector<std::string> ReferencedColumns;  // one per referencing column, in the same order
};

}  // namespace database
