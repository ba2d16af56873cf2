// Choosing the dialect of a DSN and opening its database; see dialect.hpp.
#include "database/dialect.hpp"

#include "database/pg_dsn.hpp"
#include "database/pg_session.hpp"
#include "database/session.hpp"

namespace database {

Dialect DialectOf(std::string_view dsn) {
  return pg::IsURLForm(dsn) || pg::IsKeyValueForm(dsn) ? Dialect::PostgreSQL : Dialect::MySQL;
}

base::Result<std::unique_ptr<Database>> ConnectDatabase(std::string_view dsn,
                                                        const ConnectOptions& options) {
  if (DialectOf(dsn) == Dialect::MySQL) {
    auto session = ConnectDSN(dsn);
    if (!session) return base::Fail(session.error());
    return std::unique_ptr<Database>(std::move(*session));
  }
  auto session = pg::Session::Open(dsn, options);
  if (!session) return base::Wrap("failed to connect with dsn", session.error());
  return std::unique_ptr<Database>(std::move(*session));
}

}  // namespace database
