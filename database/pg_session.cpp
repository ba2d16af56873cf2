// The PostgreSQL session on libpq; see pg_session.hpp.
#include "database/pg_session.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "database/pg_dsn.hpp"

namespace database::pg {
namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// libpq's messages end in a line feed and continue on indented lines; one line reads better
// in an error record.
std::string oneLine(std::string_view text) {
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == '\t') {
      space = true;
      continue;
    }
    if (space && !out.empty() && out.back() != ' ') out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The statement as the trace shows it: each "$n" replaced by its parameter, written as the
// trace writes a text parameter.
std::string traceSQL(const Statement& statement) {
  const std::string_view sql = statement.sql;
  std::string out;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    std::size_t digits = 0;
    while (sql[i] == '$' && i + 1 + digits < sql.size() && sql[i + 1 + digits] >= '0' &&
           sql[i + 1 + digits] <= '9') {
      ++digits;
    }
    const std::size_t n = digits == 0 ? 0 : std::stoul(std::string(sql.substr(i + 1, digits)));
    if (n == 0 || n > statement.params.size()) {
      out.push_back(sql[i]);
      continue;
    }
    if (const auto& value = statement.params[n - 1]) {
      const Param param = *value;
      out += InterpolateForTrace("?", std::span(&param, 1));
    } else {
      out += "NULL";
    }
    i += digits;
  }
  return out;
}

// Text that a Go string literal holds as it is: valid UTF-8 without ", \ or control
// characters.
bool plainInGoString(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') return false;
  }
  while (!text.empty()) {
    const base::DecodedRune rune = base::DecodeRune(text);
    if (!rune.valid) return false;
    text.remove_prefix(rune.width);
  }
  return true;
}

std::string versionText(int number) { return fmt::format("{}.{}", number / 10000, number % 10000); }

}  // namespace

Session::~Session() { Close(); }

void Session::Close() {
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

std::string Session::message(std::string_view text) const {
  std::vector<std::string> secrets = secrets_;
  if (conn_ != nullptr) {
    if (const char* used = PQpass(conn_); used != nullptr && *used != '\0') secrets.push_back(used);
  }
  if (const char* env = std::getenv("PGPASSWORD"); env != nullptr && *env != '\0') {
    secrets.push_back(env);
  }
  return Redact(oneLine(text), std::move(secrets));
}

base::Result<std::unique_ptr<Session>> Session::Open(std::string_view dsn,
                                                     const ConnectOptions& options) {
  auto spec = ParseDSN(dsn);
  if (!spec) return base::Fail(spec.error());
  std::unique_ptr<Session> session(new Session());
  session->dsn_ = std::string(dsn);
  session->options_ = options;
  session->read_timeout_ = spec->read_timeout;
  session->secrets_ = spec->secrets;
  const char* keywords[] = {"dbname", "fallback_application_name", nullptr};
  const char* values[] = {spec->conninfo.c_str(), "vantrex", nullptr};
  session->conn_ = PQconnectStartParams(keywords, values, 1);
  if (session->conn_ == nullptr) return base::Fail("out of memory connecting to PostgreSQL");
  if (auto connected = session->connect(); !connected) return base::Fail(connected.error());
  session->server_version_ = PQserverVersion(session->conn_);
  if (session->server_version_ < kOldestServerVersion) {
    const char* reported = PQparameterStatus(session->conn_, "server_version");
    return base::Fail(
        fmt::format("PostgreSQL {} is not supported: vantrex reads PostgreSQL {} or later",
                    reported ? std::string(reported) : versionText(session->server_version_),
                    kOldestServerVersion / 10000));
  }
  if (PQsetnonblocking(session->conn_, 1) != 0) {
    return base::Fail(session->message(PQerrorMessage(session->conn_)));
  }
  if (auto settled = session->settleSchema(spec->search_path, options.Schema); !settled) {
    return base::Fail(settled.error());
  }
  return session;
}

// The DSN's search_path is the session's, as it is for the application that uses the same DSN;
// the default schema is then current_schema(). The run reads the wanted schema, else that one.
// The search path stays as the application has it, so that format_type qualifies exactly the
// types the application's session must name with their schema.
base::Status Session::settleSchema(const std::string& search_path, const std::string& wanted) {
  std::vector<Statement> statements;
  if (!search_path.empty()) {
    statements.push_back({"SELECT pg_catalog.set_config('search_path', $1, false)", {search_path}});
  }
  statements.push_back(
      {"SELECT pg_catalog.current_schema(), "
       "EXISTS (SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1)",
       {wanted}});
  auto results = Pipeline(statements, std::nullopt);
  if (!results) return base::Fail(results.error());
  const Rows& current = results->back();
  if (!current.empty() && current[0].size() >= 2) {
    default_schema_ = current[0][0].value_or("");
    if (!wanted.empty() && current[0][1] != std::optional<std::string>("t")) {
      return base::Fail(fmt::format("schema \"{}\" does not exist", wanted));
    }
  }
  schema_ = wanted.empty() ? default_schema_ : wanted;
  if (schema_.empty()) {
    return base::Fail(
        "no schema to read: no schema of the search_path exists; name one with search_path in "
        "the DSN or schema in vantrex.toml");
  }
  // The schema goes into every model's table-name constant, a Go string written as it stands.
  if (schema_ != default_schema_ && !plainInGoString(schema_)) {
    return base::Fail(
        fmt::format("schema {} can't be named in a table-name constant: it holds a "
                    "quote, a backslash or a control character",
                    base::GoQuote(schema_)));
  }
  return {};
}

// libpq's own connect_timeout holds only for its blocking connect, so the polling loop keeps it
// here: the whole login within it, and every wait within the read timeout.
base::Status Session::connect() {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (PQconninfoOption* options = PQconninfo(conn_); options != nullptr) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (std::string_view(o->keyword) != "connect_timeout" || o->val == nullptr) continue;
      const int seconds = std::atoi(o->val);
      // As libpq: a timeout below 2 s is 2 s, 0 or less none.
      if (seconds > 0) {
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 2));
      }
    }
    PQconninfoFree(options);
  }
  PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
  while (true) {
    if (PQstatus(conn_) == CONNECTION_BAD || polled == PGRES_POLLING_FAILED) {
      return base::Fail(message(PQerrorMessage(conn_)), base::ErrorKind::kBadConnection);
    }
    if (polled == PGRES_POLLING_OK) return {};
    if (auto ready = waitFor(polled == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
        !ready) {
      return base::Fail(ready.error());
    }
    polled = PQconnectPoll(conn_);
  }
}

base::Status Session::waitFor(short events,
                              std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (conn_ == nullptr)
    return base::Fail("the connection is closed", base::ErrorKind::kBadConnection);
  pollfd fd{PQsocket(conn_), events, 0};
  const int timeout =
      read_timeout_
          ? static_cast<int>(std::max<std::int64_t>(
                1, std::chrono::duration_cast<std::chrono::milliseconds>(*read_timeout_).count()))
          : -1;
  while (true) {
    int wait = timeout;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            *deadline - std::chrono::steady_clock::now())
                            .count();
      const int until = static_cast<int>(std::max<std::int64_t>(0, left));
      if (wait < 0 || until < wait) wait = until;
    }
    const int ready = poll(&fd, 1, wait);
    if (ready > 0) return {};
    if (ready == 0 && wait != timeout) {
      return base::Fail("timeout expired while connecting to the server",
                        base::ErrorKind::kBadConnection);
    }
    if (ready == 0) {
      return base::Fail(
          "read timeout: the server sent nothing for " + std::to_string(timeout) + " ms",
          base::ErrorKind::kBadConnection);
    }
    if (errno != EINTR) {
      return base::Fail(std::string("poll: ") + std::strerror(errno),
                        base::ErrorKind::kBadConnection);
    }
  }
}

base::Result<std::vector<Rows>> Session::Pipeline(std::span<const Statement> statements,
                                                  CallSite where) {
  const auto start = std::chrono::steady_clock::now();
  const auto broken = [&](std::string_view text) {
    return base::Error(message(text), base::ErrorKind::kBadConnection);
  };
  const auto fail = [&](base::Error error, const Statement* statement) {
    if (statement != nullptr) {
      logger_.Trace(error.message(), millisecondsSince(start), -1, traceSQL(*statement), {}, where);
    }
    return std::unexpected(std::move(error));
  };
  if (conn_ == nullptr) return fail(broken("the connection is closed"), nullptr);
  if (PQenterPipelineMode(conn_) != 1) return fail(broken(PQerrorMessage(conn_)), nullptr);
  for (const Statement& statement : statements) {
    std::vector<const char*> values;
    for (const auto& value : statement.params) values.push_back(value ? value->c_str() : nullptr);
    if (PQsendQueryParams(conn_, statement.sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0) != 1) {
      return fail(broken(PQerrorMessage(conn_)), &statement);
    }
  }
  if (PQpipelineSync(conn_) != 1) return fail(broken(PQerrorMessage(conn_)), nullptr);
  for (int flushed = PQflush(conn_); flushed != 0; flushed = PQflush(conn_)) {
    if (flushed < 0) return fail(broken(PQerrorMessage(conn_)), nullptr);
    if (auto ready = waitFor(POLLIN | POLLOUT); !ready) return fail(ready.error(), nullptr);
    if (PQconsumeInput(conn_) != 1) return fail(broken(PQerrorMessage(conn_)), nullptr);
  }
  // The next result of the pipeline, waiting for it within the read timeout.
  const auto next = [&]() -> base::Result<PGresult*> {
    while (PQisBusy(conn_)) {
      if (auto ready = waitFor(POLLIN); !ready) return base::Fail(ready.error());
      if (PQconsumeInput(conn_) != 1) return base::Fail(broken(PQerrorMessage(conn_)));
    }
    return PQgetResult(conn_);
  };
  std::vector<Rows> out;
  std::optional<base::Error> failed;
  const Statement* failed_statement = nullptr;
  for (const Statement& statement : statements) {
    auto result = next();
    if (!result) return fail(result.error(), &statement);
    PGresult* res = *result;
    if (res == nullptr) return fail(broken(PQerrorMessage(conn_)), &statement);
    const ExecStatusType status = PQresultStatus(res);
    Rows rows;
    if (status == PGRES_TUPLES_OK) {
      const int n = PQntuples(res);
      const int fields = PQnfields(res);
      rows.reserve(static_cast<std::size_t>(n));
      for (int r = 0; r < n; ++r) {
        Row row;
        row.reserve(static_cast<std::size_t>(fields));
        for (int f = 0; f < fields; ++f) {
          if (PQgetisnull(res, r, f)) {
            row.emplace_back(std::nullopt);
          } else {
            row.emplace_back(std::string(PQgetvalue(res, r, f),
                                         static_cast<std::size_t>(PQgetlength(res, r, f))));
          }
        }
        rows.push_back(std::move(row));
      }
    } else if (status != PGRES_PIPELINE_ABORTED && status != PGRES_COMMAND_OK && !failed) {
      const char* text = PQresultErrorMessage(res);
      failed = base::Error(message(text && *text ? text : PQerrorMessage(conn_)),
                           PQstatus(conn_) == CONNECTION_OK ? base::ErrorKind::kServer
                                                            : base::ErrorKind::kBadConnection);
      failed_statement = &statement;
    }
    PQclear(res);
    // Each statement's results end with a null result.
    auto end = next();
    if (!end) return fail(end.error(), &statement);
    if (*end != nullptr) {
      PQclear(*end);
      return fail(broken("the server sent more results than asked for"), &statement);
    }
    out.push_back(std::move(rows));
  }
  auto sync = next();
  if (!sync) return fail(sync.error(), nullptr);
  if (*sync == nullptr || PQresultStatus(*sync) != PGRES_PIPELINE_SYNC) {
    if (*sync != nullptr) PQclear(*sync);
    return fail(broken(PQerrorMessage(conn_)), nullptr);
  }
  PQclear(*sync);
  if (PQexitPipelineMode(conn_) != 1) return fail(broken(PQerrorMessage(conn_)), nullptr);
  if (failed) return fail(*failed, failed_statement);
  return out;
}

base::Result<std::vector<std::string>> Session::GetTables(CallSite where) {
  const Statement statement{kTablesSQL, {schema_, std::nullopt}};
  auto results = Pipeline(std::span(&statement, 1), where);
  if (!results) return base::Fail(results.error());
  std::vector<std::string> names;
  names.reserve((*results)[0].size());
  for (const Row& row : (*results)[0]) {
    if (!row.empty() && row[0]) names.push_back(*row[0]);
  }
  return names;
}

base::Result<std::vector<ForeignKeyMeta>> Session::GetForeignKeys(CallSite where) {
  const Statement statement{kForeignKeysSQL, {schema_}};
  auto results = Pipeline(std::span(&statement, 1), where);
  if (!results) return base::Fail(results.error());
  return BuildForeignKeys((*results)[0], default_schema_);
}

base::Status Session::ReadAhead(const std::vector<std::string>& tables, CallSite where) {
  if (tables.size() < kParallelFrom) return readTables(tables, where);
  // A large schema's catalogue is read in parts on a few connections at once, so that the
  // server works on them side by side; a server that refuses more connections gets it all on
  // this one.
  std::vector<std::unique_ptr<Session>> helpers;
  for (std::size_t i = 1; i < kReaders; ++i) {
    auto helper = Open(dsn_, options_);
    if (!helper) break;
    helpers.push_back(std::move(*helper));
  }
  const std::size_t parts = helpers.size() + 1;
  std::vector<std::vector<std::string>> chunks(parts);
  for (std::size_t i = 0; i < tables.size(); ++i)
    chunks[i * parts / tables.size()].push_back(tables[i]);
  std::vector<base::Status> read(parts);
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 1; i < parts; ++i) {
      workers.emplace_back([&, i] { read[i] = helpers[i - 1]->readTables(chunks[i], where); });
    }
    read[0] = readTables(chunks[0], where);
  }
  for (std::size_t i = 0; i < parts; ++i) {
    if (!read[i]) return read[i];
    if (i > 0) read_.merge(helpers[i - 1]->read_);
  }
  return {};
}

base::Status Session::readTables(const std::vector<std::string>& tables, CallSite where) {
  const std::string names = TextArrayLiteral(tables);
  const std::vector<Statement> statements = {
      {kTablesSQL, {schema_, names}},
      {kColumnsSQL, {schema_, names}},
      {kIndexesSQL, {schema_, names}},
      {kEnumsSQL, {}},
  };
  auto results = Pipeline(statements, where);
  if (!results) return base::Fail(results.error());
  auto records = BuildCatalogue((*results)[0], (*results)[1], (*results)[2], (*results)[3], schema_,
                                default_schema_);
  for (auto& [name, table] : records) read_.insert_or_assign(name, std::move(table));
  return {};
}

base::Result<TableRecords> Session::ReadTable(const std::string& table, CallSite where) {
  auto it = read_.find(table);
  if (it == read_.end()) {
    if (auto read = ReadAhead({table}, where); !read) return base::Fail(read.error());
    it = read_.find(table);
  }
  if (it == read_.end()) {
    return base::Fail(fmt::format("relation \"{}.{}\" does not exist", schema_, table),
                      base::ErrorKind::kServer);
  }
  TableRecords records = std::move(it->second);
  read_.erase(it);
  return records;
}

}  // namespace database::pg
