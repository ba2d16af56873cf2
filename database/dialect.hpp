// The run's database, whichever dialect speaks to it: the front end lists tables through it,
// the generation run reads each table's catalogue through the dialect's own reads, and the
// process closes it at its end. Which dialect a DSN names is decided here, from its first
// characters, before anything parses it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/catalogue_types.hpp"
#include "records/session_logger.hpp"

namespace database {

// The narrow table-list interface of the front end.
class migratorWithGetTables {
 public:
  virtual ~migratorWithGetTables() = default;
  // A failed read's trace names where, the caller by default.
  virtual base::Result<std::vector<std::string>> GetTables(
      CallSite where = std::source_location::current()) = 0;
};

// "postgres://" or "postgresql://", or libpq's key/value form with a known keyword as its
// first token ("host=db dbname=shop"), is PostgreSQL; anything else is the MySQL DSN.
Dialect DialectOf(std::string_view dsn);

// An open database of either dialect.
class Database : public migratorWithGetTables {
 public:
  virtual Dialect Kind() const = 0;
  // The logger that writes the session's error lines and traces.
  virtual const SessionLogger& Logger() const = 0;
  // Ends the connections politely; a later read connects anew where the dialect can.
  virtual void Close() = 0;
};

// What a run adds to the DSN: the schema to read (PostgreSQL only; "" keeps the DSN's).
struct ConnectOptions {
  std::string Schema;
};

// Opens the database the DSN names. Every failure is "failed to connect with dsn: " + cause,
// and no cause holds a password.
base::Result<std::unique_ptr<Database>> ConnectDatabase(std::string_view dsn,
                                                        const ConnectOptions& options = {});

}  // namespace database
