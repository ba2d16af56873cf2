// The read-ahead of catalogue statements; see read_ahead.hpp.
#include "database/read_ahead.hpp"

#include <algorithm>
#include <chrono>

#include "base/output.hpp"
#include "database/conn.hpp"
#include "database/diag.hpp"
#include "database/pool.hpp"

namespace database {
namespace {

// Reads catalogue data for upcoming tables on worker threads and lets the caller replay it in
// table order. A worker claims a table index, runs the reader against a RecordingSession on its
// own lease, and leaves the recorded statements in that table's slot. Take waits for the slot and
// wraps its record in a ReplaySession, which answers matching statements and passes the rest to
// the real session. One mutex guards the indexes and slots, and one condition variable serves both
// the workers and Take.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// Runs statements on one leased connection and records them; prints nothing.
class RecordingSession : public DatabaseSession {
 public:
  RecordingSession(const DatabaseSession& db, PoolLease& lease, const std::atomic<bool>& stopping,
                   std::vector<RecordedStatement>& into)
      : lease_(lease), stopping_(stopping), into_(into) {
    SetServerVersion(db.ServerVersion());
    SilenceLogger();
  }

  base::Result<QueryResult> Query(std::string_view sql, std::span<const Param> params) override {
    return run(sql, params, false);
  }

  base::Result<std::optional<Row>> QueryRow(std::string_view sql,
                                            std::span<const Param> params) override {
    auto result = run(sql, params, true);
    if (!result) return base::Fail(result.error());
    if (result->rows.empty()) return std::optional<Row>();
    return std::optional<Row>(std::move(result->rows.front()));
  }

  base::Status Ping() override {
    return lease_.Run([](Connection& conn) { return conn.Ping(); });
  }

 private:
  base::Result<QueryResult> run(std::string_view sql, std::span<const Param> params, bool one_row) {
    // Nothing more is sent once the run no longer wants the reads.
    if (stopping_) return base::Fail("read ahead stopped");
    // Added before the statement is sent, so a failed statement is recorded too and the replay
    // gives the same error. The reference holds because nothing else is appended until this call
    // returns.
    RecordedStatement& rec = into_.emplace_back();
    rec.sql = sql;
    rec.params.assign(params.begin(), params.end());
    rec.one_row = one_row;
    const auto start = std::chrono::steady_clock::now();
    QueryResult answer;
    base::Status s;
    {
      DiagnosticCapture capture(&rec.diagnostics);
      // The lease may run this again on another connection, so answer is set only by an attempt
      // that succeeded.
      s = lease_.Run([&](Connection& conn) -> base::Status {
        auto r = conn.Query(sql, params);
        if (!r) return base::Fail(r.error());
        answer = std::move(*r);
        return {};
      });
    }
    rec.elapsed_ms = millisecondsSince(start);
    if (s)
      rec.result = std::move(answer);
    else
      rec.result = base::Fail(s.error());
    // This returns a copy: the reader may move rows out of it, as QueryRow does, while the record
    // keeps its own for the replay.
    return rec.result;
  }

  PoolLease& lease_;
  const std::atomic<bool>& stopping_;
  std::vector<RecordedStatement>& into_;
};

// one_row is part of the match, so a statement recorded through QueryRow does not answer a Query
// with the same text. The four-iterator equal also compares the parameter counts.
bool sameStatement(const RecordedStatement& rec, std::string_view sql,
                   std::span<const Param> params, bool one_row) {
  return rec.one_row == one_row && rec.sql == sql &&
         std::equal(rec.params.begin(), rec.params.end(), params.begin(), params.end());
}

// Answers from the record, in order, with each statement's lines written when it is answered;
// the first statement that differs from the record, and everything after it, goes to the real
// session.
class ReplaySession : public DatabaseSession {
 public:
  ReplaySession(DatabaseSession& db, std::vector<RecordedStatement> record)
      : db_(db), record_(std::move(record)) {
    SetServerVersion(db.ServerVersion());
  }

  base::Result<QueryResult> Query(std::string_view sql, std::span<const Param> params) override {
    RecordedStatement* rec = next(sql, params, false);
    if (!rec) return db_.Query(sql, params);
    // The recording session's logger was silenced, so the failure is traced here, with the time
    // measured when the statement ran.
    if (!rec->result) {
      db_.Logger().Trace(rec->result.error().message(), rec->elapsed_ms, -1, sql, params);
    }
    return std::move(rec->result);
  }

  base::Result<std::optional<Row>> QueryRow(std::string_view sql,
                                            std::span<const Param> params) override {
    RecordedStatement* rec = next(sql, params, true);
    if (!rec) return db_.QueryRow(sql, params);
    if (!rec->result) return base::Fail(rec->result.error());
    if (rec->result->rows.empty()) return std::optional<Row>();
    return std::optional<Row>(std::move(rec->result->rows.front()));
  }

  base::Status Ping() override { return db_.Ping(); }

 private:
  RecordedStatement* next(std::string_view sql, std::span<const Param> params, bool one_row) {
    if (at_ >= record_.size() || !sameStatement(record_[at_], sql, params, one_row)) {
      // Moving to the end makes the mismatch final. With A, B, C recorded, a run that asks for A,
      // X, C gets A from the record and sends both X and C itself.
      at_ = record_.size();
      return nullptr;
    }
    RecordedStatement* rec = &record_[at_++];
    for (const std::string& line : rec->diagnostics) base::WriteStderr(line);
    return rec;
  }

  DatabaseSession& db_;
  std::vector<RecordedStatement> record_;
  std::size_t at_ = 0;
};

}  // namespace

// 5 tables with a bound of 8 give 5, with a bound of 2 give 2, and a bound of 0 still gives 1.
std::size_t ReadAheadWidth(std::size_t tables, std::size_t bound) {
  return std::max<std::size_t>(1, std::min(tables, bound));
}

CatalogueReadAhead::CatalogueReadAhead(DatabaseSession& db, std::vector<std::string> tables,
                                       std::size_t width, TableReader reader)
    : db_(db), tables_(std::move(tables)), reader_(std::move(reader)), slots_(tables_.size()) {
  Pool* pool = db_.ConnectionPool();
  // With no workers started, Take returns nullptr for every table.
  if (pool == nullptr || tables_.empty()) return;
  width = ReadAheadWidth(tables_.size(), width);
  pool->SetMaxIdle(width);  // the readers' connections stay for the statements that follow
  // With a width above 1, reader_ is called from several threads at once and must allow that.
  for (std::size_t i = 0; i < width; ++i) workers_.emplace_back([this] { work(); });
}

CatalogueReadAhead::~CatalogueReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock although it is atomic. Otherwise a worker could test its wait condition,
    // miss both the change and the notification, and sleep on while the join waits for it.
    stopping_ = true;
  }
  cv_.notify_all();
  workers_.clear();  // joins
}

void CatalogueReadAhead::work() {
  PoolLease lease(*db_.ConnectionPool());
  while (true) {
    std::size_t index;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // Limits how far the workers run ahead of Take, and so how many records are held. With
      // taken_ at 3, index 3 + kWindow has to wait for the next Take.
      cv_.wait(lock,
               [&] { return stopping_ || next_ >= tables_.size() || next_ < taken_ + kWindow; });
      if (stopping_ || next_ >= tables_.size()) return;
      index = next_++;
    }
    std::vector<RecordedStatement> record;
    RecordingSession session(db_, lease, stopping_, record);
    // An exception leaving a thread's function would end the process, and a slot never marked done
    // would leave Take waiting for ever.
    try {
      reader_(session, tables_[index]);
    } catch (...) {
      // What was recorded stands; the run reads the rest itself when it gets there.
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      slots_[index].statements = std::move(record);
      slots_[index].done = true;
    }
    cv_.notify_all();
  }
}

std::unique_ptr<DatabaseSession> CatalogueReadAhead::Take(const std::string& table) {
  std::unique_lock<std::mutex> lock(mu_);
  // Tables have to be taken in the constructor's order. Another name gets nullptr and leaves
  // taken_ where it is, so the expected table can still be taken later.
  if (workers_.empty() || taken_ >= tables_.size() || tables_[taken_] != table) return nullptr;
  const std::size_t index = taken_++;
  // The window has just moved by one table, so a waiting worker may go on.
  cv_.notify_all();
  cv_.wait(lock, [&] { return slots_[index].done; });
  auto record = std::move(slots_[index].statements);
  return std::make_unique<ReplaySession>(db_, std::move(record));
}

}  // namespace database
