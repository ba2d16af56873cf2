// The PostgreSQL DSN as vantrex takes it: libpq's URL ("postgres://user@host/db?sslmode=...")
// or key/value form ("host=db dbname=shop"), plus two keys of vantrex's own that libpq does not
// know and never sees: readTimeout (a Go duration, the limit of each wait for the server) and
// search_path (the schema the run reads). Everything else is libpq's to parse, so the PG*
// variables, ~/.pgpass, service files and every sslmode work as in psql.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace database::pg {

struct ConnSpec {
  std::string conninfo;  // the DSN without vantrex's own keys, in its own form
  std::optional<std::chrono::nanoseconds> read_timeout;
  std::string search_path;  // "" when the DSN names none
  // Texts no message may show: the DSN's password as written and as decoded.
  std::vector<std::string> secrets;
};

// Whether the DSN is libpq's key/value form: its first token is a connection keyword
// followed by "=", so that a MySQL user name holding "=" is not taken for one.
bool IsKeyValueForm(std::string_view dsn);
bool IsURLForm(std::string_view dsn);

// Splits vantrex's own keys off a PostgreSQL DSN. Errors name no part of a value.
base::Result<ConnSpec> ParseDSN(std::string_view dsn);

// The message with every secret written as "xxxxx" (the longest first, so that a password
// that holds another is cut whole); a secret of fewer than 4 bytes only where it stands in
// double quotes, as libpq quotes the tokens it reports.
std::string Redact(std::string message, std::vector<std::string> secrets);

}  // namespace database::pg
