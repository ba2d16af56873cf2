// Connections for catalogue reads made on other threads ahead of their turn. A thread that reads
// ahead holds one ReadConnection, a pooled connection of the session; each table's reads run on
// a session it gives for that table, which records every statement (its answer, its time, and
// the client's diagnostic lines it caused) and prints and traces nothing, so that the run can
// show all of it later, in its turn. The planned reads of the table (PlanTableReads) are sent
// in one pipelined run when the first of them is asked.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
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

class ReadConnection {
 public:
  // stopping: once set, nothing more is sent. db and stopping outlive this.
  ReadConnection(DatabaseSession& db, const std::atomic<bool>& stopping);
  ~ReadConnection();
  ReadConnection(const ReadConnection&) = delete;
  ReadConnection& operator=(const ReadConnection&) = delete;

  // The session for the reads of table on this connection, recording each statement into
  // *into. It lives no longer than this connection and into.
  std::unique_ptr<Session> ForTable(const std::string& table, std::vector<RecordedStatement>& into);

 private:
  DatabaseSession& db_;
  const std::atomic<bool>& stopping_;
  std::unique_ptr<PoolLease> lease_;
};

}  // namespace database
