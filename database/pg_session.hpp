// The open PostgreSQL session, on libpq: one connection, statements sent in pipelines so that
// the whole catalogue of a run costs a fixed number of round trips, every wait for the server
// limited by the DSN's readTimeout, and every libpq message redacted before anyone sees it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "database/dialect.hpp"
#include "database/pg_catalogue.hpp"

struct pg_conn;  // libpq's PGconn

namespace database::pg {

// The oldest PostgreSQL release still supported upstream when this was written.
inline constexpr int kOldestServerVersion = 130000;

struct Statement {
  std::string sql;
  std::vector<std::optional<std::string>> params;  // text values; nullopt is NULL
};

class Session final : public Database {
 public:
  // Connects, refuses a server older than kOldestServerVersion, and settles the schema: the
  // options' schema, else current_schema() under the DSN's search_path. A table of a schema
  // other than that default is named with its schema in the model. Errors are the cause alone
  // (ConnectDatabase puts its context in front).
  static base::Result<std::unique_ptr<Session>> Open(std::string_view dsn,
                                                     const ConnectOptions& options);
  ~Session() override;

  Dialect Kind() const override { return Dialect::PostgreSQL; }
  const SessionLogger& Logger() const override { return logger_; }
  void Close() override;

  // The tables of the schema, in name order.
  base::Result<std::vector<std::string>> GetTables(
      CallSite where = std::source_location::current()) override;

  // Reads the records of the tables in one round trip and keeps them for ReadTable (a large
  // catalogue in parts, on a few connections at once).
  base::Status ReadAhead(const std::vector<std::string>& tables,
                         CallSite where = std::source_location::current());
  // The table's records: kept by ReadAhead, else read now. A table the catalogue does not
  // list (dropped since the table list was read) is an error.
  base::Result<TableRecords> ReadTable(const std::string& table,
                                       CallSite where = std::source_location::current());

  // The foreign keys of the schema's tables, in one round trip.
  base::Result<std::vector<ForeignKeyMeta>> GetForeignKeys(
      CallSite where = std::source_location::current());

  // Sends the statements in one pipeline and reads every result: the rows of each, or the
  // first failure (traced, naming where).
  base::Result<std::vector<Rows>> Pipeline(std::span<const Statement> statements,
                                           CallSite where = std::source_location::current());

  const std::string& Schema() const { return schema_; }
  const std::string& DefaultSchema() const { return default_schema_; }
  int ServerVersionNumber() const { return server_version_; }

 private:
  Session() = default;
  std::string message(std::string_view text) const;
  base::Status connect();
  // Waits for events on the socket, each wait within the read timeout and the deadline.
  base::Status waitFor(short events,
                       std::optional<std::chrono::steady_clock::time_point> deadline = {});
  base::Status settleSchema(const std::string& search_path, const std::string& wanted);
  // One pipeline for the tables' records, kept for ReadTable.
  base::Status readTables(const std::vector<std::string>& tables, CallSite where);

  // From this many tables on, ReadAhead reads on up to kReaders connections at once.
  static constexpr std::size_t kParallelFrom = 1000;
  static constexpr std::size_t kReaders = 4;

  // What the session was opened with, for the connections that read a large catalogue.
  std::string dsn_;
  ConnectOptions options_;
  pg_conn* conn_ = nullptr;
  std::optional<std::chrono::nanoseconds> read_timeout_;
  std::vector<std::string> secrets_;
  std::string schema_;
  std::string default_schema_;
  int server_version_ = 0;
  std::map<std::string, TableRecords> read_;
  SessionLogger logger_{SessionLogger::Level::Error};
};

}  // namespace database::pg
