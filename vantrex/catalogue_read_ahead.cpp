// The read-ahead of catalogue statements; see catalogue_read_ahead.hpp.
#include "vantrex/catalogue_read_ahead.hpp"

#include <algorithm>
#include <chrono>

#include "base/output.hpp"
#include "database/catalogue.hpp"
#include "database/conn.hpp"
#include "database/diag.hpp"
#include "database/packet.hpp"
#include "database/pool.hpp"

namespace vantrex {
namespace {

using database::CallSite;
using database::Connection;
using database::DatabaseSession;
using database::Param;
using database::PipelinedStatement;
using database::PlannedRun;
using database::PlannedStatement;
using database::PoolLease;
using database::QueryResult;
using database::Row;
using database::SchemaLookupMemo;

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

bool sameStatement(const RecordedStatement& rec, std::string_view sql,
                   std::span<const Param> params, bool one_row) {
  return rec.one_row == one_row && rec.sql == sql &&
         std::equal(rec.params.begin(), rec.params.end(), params.begin(), params.end());
}

// Runs statements on one leased connection and records them; prints nothing. When the first
// statement of a planned run of the table's reads is asked for, the whole run is written at
// once and its answers wait for the questions that follow; a question that differs from the
// plan (an answer that changed what comes next) drops the rest and is asked on its own.
class RecordingSession : public database::Session {
 public:
  RecordingSession(DatabaseSession& db, const std::string& table, PoolLease& lease,
                   const std::atomic<bool>& stopping, std::vector<RecordedStatement>& into)
      : db_(db), lease_(lease), stopping_(stopping), into_(into) {
    plan_ = database::PlanTableReads(table, db.LastSchemaLookup(), Capabilities());
  }

  const database::SessionCapabilities& Capabilities() const override { return db_.Capabilities(); }
  // Lines of a read ahead of its turn must not reach the user: the replay writes them.
  const database::SessionLogger& Logger() const override { return silent_; }

  // Nothing is traced ahead of its turn: the replay traces with its own caller's site.
  base::Result<QueryResult> Query(std::string_view sql, std::span<const Param> params,
                                  CallSite) override {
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

  void NoteSchemaLookup(const SchemaLookupMemo& lookup) override { db_.NoteSchemaLookup(lookup); }
  std::optional<SchemaLookupMemo> LastSchemaLookup() const override {
    return db_.LastSchemaLookup();
  }

 private:
  base::Result<QueryResult> run(std::string_view sql, std::span<const Param> params, bool one_row) {
    // Nothing more is sent once the run no longer wants the reads.
    if (stopping_) return base::Fail("read ahead stopped");
    if (!ahead_.empty() && !sameStatement(ahead_.front(), sql, params, one_row)) {
      ahead_.clear();
      plan_.clear();
    }
    if (ahead_.empty()) sendPlannedRun(sql, params, one_row);
    if (!ahead_.empty()) {
      into_.push_back(std::move(ahead_.front()));
      ahead_.erase(ahead_.begin());
      return into_.back().result;
    }
    return runAlone(sql, params, one_row);
  }

  base::Result<QueryResult> runAlone(std::string_view sql, std::span<const Param> params,
                                     bool one_row) {
    RecordedStatement& rec = into_.emplace_back();
    rec.sql = sql;
    rec.params.assign(params.begin(), params.end());
    rec.one_row = one_row;
    const auto start = std::chrono::steady_clock::now();
    QueryResult answer;
    base::Status s;
    // A statement whose pipelined read broke has had its first try: like a read on the
    // session, it gets one more on a fresh connection, after the lines of the broken one.
    const bool retry = retry_ && sameStatement(*retry_, sql, params, one_row);
    if (retry) rec.diagnostics = std::move(retry_->diagnostics);
    retry_.reset();
    {
      database::DiagnosticCapture capture(&rec.diagnostics);
      auto op = [&](Connection& conn) -> base::Status {
        auto r = conn.Query(sql, params);
        if (!r) return base::Fail(r.error());
        answer = std::move(*r);
        return {};
      };
      s = retry ? lease_.RunFresh(op) : lease_.RunRead(op);
    }
    rec.elapsed_ms = millisecondsSince(start);
    if (s)
      rec.result = std::move(answer);
    else
      rec.result = base::Fail(s.error());
    return rec.result;
  }

  // The planned run that starts with this question and may be asked now, if any.
  const PlannedRun* plannedRunFor(std::string_view sql, std::span<const Param> params,
                                  bool one_row) const {
    for (const PlannedRun& run : plan_) {
      const bool may = run.when == PlannedRun::First ||
                       (columns_ && (run.when == PlannedRun::WithColumns) == *columns_);
      if (!may || run.statements.empty()) continue;
      const PlannedStatement& st = run.statements.front();
      if (st.one_row == one_row && st.sql == sql &&
          std::equal(st.params.begin(), st.params.end(), params.begin(), params.end())) {
        return &run;
      }
    }
    return nullptr;
  }

  void sendPlannedRun(std::string_view sql, std::span<const Param> params, bool one_row) {
    const PlannedRun* run = plannedRunFor(sql, params, one_row);
    if (!run) return;
    const std::vector<PlannedStatement> planned = run->statements;
    const bool first = run->when == PlannedRun::First;
    plan_.erase(plan_.begin() + (run - plan_.data()));
    std::vector<PipelinedStatement> statements;
    for (const auto& st : planned) statements.push_back({st.sql, st.params});

    std::vector<std::string> lines;
    std::vector<std::size_t> marks;  // lines captured when each statement's answer began
    std::vector<double> times;
    std::vector<base::Result<QueryResult>> answers;
    const auto start = std::chrono::steady_clock::now();
    base::Status s;
    {
      database::DiagnosticCapture capture(&lines);
      s = lease_.Run([&](Connection& conn) -> base::Status {
        marks.clear();
        times.clear();
        answers = conn.Pipeline(statements, [&](std::size_t i) {
          marks.resize(i + 1, lines.size());
          times.resize(i + 1, millisecondsSince(start));
        });
        if (!answers.empty() && base::FailedWith(answers.front(), &base::Error::IsBadConnection))
          return base::Fail(answers.front().error());
        return {};
      });
    }
    if (!s) answers = {base::Fail(s.error())};
    marks.resize(answers.size(), lines.size());
    times.resize(answers.size(), millisecondsSince(start));
    marks.front() = 0;  // what came before the first answer (a dead idle connection) is its own
    for (std::size_t i = 0; i < answers.size(); ++i) {
      RecordedStatement rec;
      rec.sql = planned[i].sql;
      rec.params = planned[i].params;
      rec.one_row = planned[i].one_row;
      const std::size_t end = i + 1 < answers.size() ? marks[i + 1] : lines.size();
      rec.diagnostics.assign(lines.begin() + std::ptrdiff_t(marks[i]),
                             lines.begin() + std::ptrdiff_t(end));
      // A statement that met a bad connection (after the first) is asked again on its own
      // under the retry rule; one whose connection broke under it gets its fresh try. The
      // rest of the run goes one statement at a time.
      if (i > 0 && base::FailedWith(answers[i], &base::Error::IsBadConnection)) break;
      if (base::FailedWith(answers[i], &base::Error::IsBrokenConnection)) {
        retry_ = std::move(rec);
        break;
      }
      rec.result = std::move(answers[i]);
      rec.elapsed_ms = i + 1 < answers.size() ? times[i + 1] : millisecondsSince(start);
      ahead_.push_back(std::move(rec));
    }
    if (first && ahead_.size() == planned.size() && ahead_.back().result) {
      columns_ = !ahead_.back().result->rows.empty();
    }
  }

  DatabaseSession& db_;
  const database::SessionLogger silent_{database::SessionLogger::Level::Silent};
  PoolLease& lease_;
  const std::atomic<bool>& stopping_;
  std::vector<RecordedStatement>& into_;
  std::vector<PlannedRun> plan_;            // runs not sent yet
  std::vector<RecordedStatement> ahead_;    // answers sent for and not yet asked
  std::optional<bool> columns_;             // whether the table has columns, once known
  std::optional<RecordedStatement> retry_;  // a pipelined read that broke, with its lines
};

// Answers from the record, in order, with each statement's lines written when it is answered;
// the first statement that differs from the record, and everything after it, goes to the real
// session.
class ReplaySession : public database::Session {
 public:
  ReplaySession(DatabaseSession& db, std::vector<RecordedStatement> record)
      : db_(db), record_(std::move(record)) {}

  const database::SessionCapabilities& Capabilities() const override { return db_.Capabilities(); }
  const database::SessionLogger& Logger() const override { return db_.Logger(); }

  base::Result<QueryResult> Query(std::string_view sql, std::span<const Param> params,
                                  CallSite where) override {
    RecordedStatement* rec = next(sql, params, false);
    if (!rec) return db_.Query(sql, params, where);
    if (!rec->result) {
      db_.Logger().Trace(rec->result.error().message(), rec->elapsed_ms, -1, sql, params, where);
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

  void NoteSchemaLookup(const SchemaLookupMemo& lookup) override { db_.NoteSchemaLookup(lookup); }
  std::optional<SchemaLookupMemo> LastSchemaLookup() const override {
    return db_.LastSchemaLookup();
  }

 private:
  RecordedStatement* next(std::string_view sql, std::span<const Param> params, bool one_row) {
    if (at_ >= record_.size() || !sameStatement(record_[at_], sql, params, one_row)) {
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

std::size_t ReadAheadConnections(const DatabaseSession& db) {
  return db.RoundTrip() >= std::chrono::milliseconds(1) ? kRemoteReadAhead : kLocalReadAhead;
}

std::size_t ReadAheadWidth(std::size_t tables, std::size_t bound) {
  return std::max<std::size_t>(1, std::min(tables, bound));
}

CatalogueReadAhead::CatalogueReadAhead(DatabaseSession& db, std::vector<std::string> tables,
                                       std::size_t width, TableReader reader)
    : db_(db), tables_(std::move(tables)), reader_(std::move(reader)), slots_(tables_.size()) {
  database::Pool* pool = db_.ConnectionPool();
  if (pool == nullptr || tables_.empty()) return;
  width = ReadAheadWidth(tables_.size(), width);
  pool->SetMaxIdle(width);  // the readers' connections stay for the statements that follow
  for (std::size_t i = 0; i < width; ++i) workers_.emplace_back([this] { work(); });
}

CatalogueReadAhead::~CatalogueReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mu_);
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
      cv_.wait(lock,
               [&] { return stopping_ || next_ >= tables_.size() || next_ < taken_ + kWindow; });
      if (stopping_ || next_ >= tables_.size()) return;
      index = next_++;
    }
    std::vector<RecordedStatement> record;
    RecordingSession session(db_, tables_[index], lease, stopping_, record);
    std::exception_ptr thrown;
    try {
      reader_(session, tables_[index]);
    } catch (...) {
      thrown = std::current_exception();  // a worker thread must not end the process
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      slots_[index].thrown = std::move(thrown);
      slots_[index].statements = std::move(record);
      slots_[index].done = true;
    }
    cv_.notify_all();
  }
}

std::unique_ptr<database::Session> CatalogueReadAhead::Take(const std::string& table) {
  std::unique_lock<std::mutex> lock(mu_);
  if (workers_.empty() || taken_ >= tables_.size() || tables_[taken_] != table) return nullptr;
  const std::size_t index = taken_++;
  cv_.notify_all();
  cv_.wait(lock, [&] { return slots_[index].done; });
  if (slots_[index].thrown) std::rethrow_exception(slots_[index].thrown);
  auto record = std::move(slots_[index].statements);
  return std::make_unique<ReplaySession>(db_, std::move(record));
}

}  // namespace vantrex
