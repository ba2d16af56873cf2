// Connections for catalogue reads made on other threads ahead of their turn. A thread that reads
// ahead holds one ReadConnection, a pooled connection of the session; each table's reads run on
// a session it gives for that table, which records every statement (its answer, its time, and
// the client's diagnostic lines it caused) and prints and traces nothing, so that the run can
// show all of it later, in its turn. The planned reads of many tables (PlanTableReads) go out
// together, as one pipeline (SendTogether), before the tables' readers ask for them; a planned
// run not sent yet goes out in one pipeline when the first of its statements is asked.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "database/catalogue.hpp"
#include "database/session.hpp"

namespace database {

// One statement run ahead of its turn.
struct RecordedStatement {
  std::string sql;
  std::vector<Param> params;
  bool one_row = false;  // asked through QueryRow
  base::Result<QueryResult> result;
  double elapsed_ms = 0;
  std::vector<std::string> diagnostics;  // the client's lines on standard error, in order
};

// Whether rec is the statement sql with params, asked the same way.
bool SameStatement(const RecordedStatement& rec, std::string_view sql,
                   std::span<const Param> params, bool one_row);

// Lets db's pool keep count connections idle, so that the readers' connections stay for the
// statements that follow. False when the session has no pool to read ahead on.
bool KeepReadConnections(DatabaseSession& db, std::size_t count);

// What is known of one table's reads before its reader asks for them: the planned runs not sent
// yet, the answers already in, whether the table has columns (once its first run is answered
// whole), and a pipelined read whose connection broke under it, kept for its fresh try.
struct TableReads {
  std::string table;
  std::size_t index = 0;  // the caller's own number for the table
  std::vector<PlannedRun> plan;
  std::vector<RecordedStatement> ahead;
  std::optional<bool> columns;
  bool classes = false;  // whether the index-class read goes with the indexes
  std::optional<RecordedStatement> retry;
};

class ReadConnection {
 public:
  // stopping: once set, nothing more is sent. db and stopping outlive this.
  ReadConnection(DatabaseSession& db, const std::atomic<bool>& stopping);
  ~ReadConnection();
  ReadConnection(const ReadConnection&) = delete;
  ReadConnection& operator=(const ReadConnection&) = delete;

  // The reads of table as planned now, with the session's last schema lookup; no plan when the
  // name needs a lookup that has not been seen yet.
  TableReads Plan(const std::string& table) const;

  // Sends, as one pipeline on this connection, the rest of each held table's reads (the run its
  // columns answer chose), then the first run of each fresh table, and hands every answer to
  // its table. A fresh table whose first run came back whole and without a failure then knows
  // whether it has columns, so that the rest can go in the next pipeline. Returns the
  // milliseconds the pipeline took; 0 when there was nothing to send.
  double SendTogether(std::vector<TableReads>& held, std::vector<TableReads>& fresh);

  // The session for the reads of table on this connection, recording each statement into
  // *into. It lives no longer than this connection and into.
  std::unique_ptr<Session> ForTable(const std::string& table, std::vector<RecordedStatement>& into);
  // The same for reads partly made already: their answers come first.
  std::unique_ptr<Session> ForTable(TableReads reads, std::vector<RecordedStatement>& into);

 private:
  DatabaseSession& db_;
  const std::atomic<bool>& stopping_;
  std::unique_ptr<PoolLease> lease_;
};

}  // namespace database
