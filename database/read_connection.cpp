// The recording sessions of the connections that read ahead; see read_connection.hpp.
#include "database/read_connection.hpp"

#include <algorithm>
#include <chrono>

#include "database/catalogue.hpp"
#include "database/conn.hpp"
#include "database/diag.hpp"
#include "database/pool.hpp"

namespace database {
namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// One planned run of one table, for a pipeline of many: its statements, with the index-class
// read where the columns call for it.
struct RunToSend {
  TableReads* table;
  const PlannedRun* run;
  std::vector<PlannedStatement> statements;
};

RunToSend runToSend(TableReads* table, const PlannedRun* run) {
  RunToSend r{table, run, run->statements};
  if (run->when == PlannedRun::WithColumns && table->classes) {
    r.statements.insert(r.statements.end(), run->classes.begin(), run->classes.end());
  }
  return r;
}

// Writes the runs in order on the lease's connection as one pipeline and hands every answer,
// with the client's lines it caused and its time, to its table. Where a statement met a bad
// connection (after the first: the first is retried by the pool) or its connection broke under
// it, the pipeline gives nothing more: that table's broken read keeps its lines for its fresh
// try, and the tables ask the rest on their own, under the retry rule. Returns the milliseconds
// the pipeline took.
double sendRuns(PoolLease& lease, const std::vector<RunToSend>& runs) {
  std::vector<PipelinedStatement> statements;
  std::vector<std::pair<TableReads*, const PlannedStatement*>> owner;
  for (const RunToSend& r : runs) {
    for (const PlannedStatement& st : r.statements) {
      statements.push_back({st.sql, st.params});
      owner.emplace_back(r.table, &st);
    }
  }
  if (statements.empty()) return 0;
  std::vector<std::string> lines;
  std::vector<std::size_t> marks;  // lines captured when each statement's answer began
  std::vector<double> times;
  std::vector<base::Result<QueryResult>> answers;
  const auto start = std::chrono::steady_clock::now();
  base::Status s;
  {
    DiagnosticCapture capture(&lines);
    s = lease.Run([&](Connection& conn) -> base::Status {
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
  const double took = millisecondsSince(start);
  if (!s) answers = {base::Fail(s.error())};
  marks.resize(answers.size(), lines.size());
  times.resize(answers.size(), took);
  marks.front() = 0;  // what came before the first answer (a dead idle connection) is its own
  for (std::size_t i = 0; i < answers.size(); ++i) {
    TableReads& table = *owner[i].first;
    const PlannedStatement& planned = *owner[i].second;
    RecordedStatement rec;
    rec.sql = planned.sql;
    rec.params = planned.params;
    rec.one_row = planned.one_row;
    const std::size_t end = i + 1 < answers.size() ? marks[i + 1] : lines.size();
    rec.diagnostics.assign(lines.begin() + std::ptrdiff_t(marks[i]),
                           lines.begin() + std::ptrdiff_t(end));
    // A statement that met a bad connection (after the first) is asked again on its own under
    // the retry rule; one whose connection broke under it gets its fresh try.
    if (i > 0 && base::FailedWith(answers[i], &base::Error::IsBadConnection)) break;
    if (base::FailedWith(answers[i], &base::Error::IsBrokenConnection)) {
      table.retry = std::move(rec);
      break;
    }
    rec.result = std::move(answers[i]);
    rec.elapsed_ms = i + 1 < answers.size() ? times[i + 1] : took;
    table.ahead.push_back(std::move(rec));
  }
  return took;
}

// Runs statements on one leased connection and records them; prints nothing. The answers
// already in answer the questions first, in order; when the first statement of a planned run
// still to send is asked for, the whole run is written at once and its answers wait for the
// questions that follow. A question that differs from what was sent (an answer that changed
// what comes next) drops the rest and is asked on its own.
class RecordingSession : public Session {
 public:
  RecordingSession(DatabaseSession& db, TableReads reads, PoolLease& lease,
                   const std::atomic<bool>& stopping, std::vector<RecordedStatement>& into)
      : db_(db),
        lease_(lease),
        stopping_(stopping),
        into_(into),
        plan_(std::move(reads.plan)),
        ahead_(std::move(reads.ahead)),
        columns_(reads.columns),
        classes_(reads.classes),
        retry_(std::move(reads.retry)) {}

  const SessionCapabilities& Capabilities() const override { return db_.Capabilities(); }
  // Lines of a read ahead of its turn must not reach the user: the replay writes them.
  const SessionLogger& Logger() const override { return silent_; }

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
    if (!ahead_.empty() && !SameStatement(ahead_.front(), sql, params, one_row)) {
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
    const bool retry = retry_ && SameStatement(*retry_, sql, params, one_row);
    if (retry) rec.diagnostics = std::move(retry_->diagnostics);
    retry_.reset();
    {
      DiagnosticCapture capture(&rec.diagnostics);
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
    const PlannedRun planned = *run;
    plan_.erase(plan_.begin() + (run - plan_.data()));
    TableReads reads;
    reads.classes = classes_;
    (void)sendRuns(lease_, {runToSend(&reads, &planned)});
    ahead_ = std::move(reads.ahead);
    if (reads.retry) retry_ = std::move(reads.retry);
    if (planned.when == PlannedRun::First && ahead_.size() == planned.statements.size() &&
        ahead_.back().result) {
      columns_ = !ahead_.back().result->rows.empty();
      classes_ = ColumnsMayHoldIndexClasses(*ahead_.back().result);
    }
  }

  DatabaseSession& db_;
  const SessionLogger silent_{SessionLogger::Level::Silent};
  PoolLease& lease_;
  const std::atomic<bool>& stopping_;
  std::vector<RecordedStatement>& into_;
  std::vector<PlannedRun> plan_;            // runs not sent yet
  std::vector<RecordedStatement> ahead_;    // answers sent for and not yet asked
  std::optional<bool> columns_;             // whether the table has columns, once known
  bool classes_ = false;                    // whether the index-class read goes with the indexes
  std::optional<RecordedStatement> retry_;  // a pipelined read that broke, with its lines
};

}  // namespace

bool SameStatement(const RecordedStatement& rec, std::string_view sql,
                   std::span<const Param> params, bool one_row) {
  return rec.one_row == one_row && rec.sql == sql &&
         std::equal(rec.params.begin(), rec.params.end(), params.begin(), params.end());
}

bool KeepReadConnections(DatabaseSession& db, std::size_t count) {
  Pool* pool = db.ConnectionPool();
  if (pool == nullptr) return false;
  pool->SetMaxIdle(count);
  return true;
}

ReadConnection::ReadConnection(DatabaseSession& db, const std::atomic<bool>& stopping)
    : db_(db), stopping_(stopping), lease_(std::make_unique<PoolLease>(*db.ConnectionPool())) {}

ReadConnection::~ReadConnection() = default;

TableReads ReadConnection::Plan(const std::string& table) const {
  TableReads reads;
  reads.table = table;
  reads.plan = PlanTableReads(table, db_.LastSchemaLookup(), db_.Capabilities());
  return reads;
}

double ReadConnection::SendTogether(std::vector<TableReads>& held, std::vector<TableReads>& fresh) {
  std::vector<RunToSend> runs;
  for (TableReads& t : held) {
    for (const PlannedRun& run : t.plan) {
      if (t.columns && run.when != PlannedRun::First &&
          (run.when == PlannedRun::WithColumns) == *t.columns) {
        runs.push_back(runToSend(&t, &run));
        break;
      }
    }
  }
  for (TableReads& t : fresh) {
    if (!t.plan.empty() && t.plan.front().when == PlannedRun::First) {
      runs.push_back(runToSend(&t, &t.plan.front()));
    }
  }
  if (runs.empty() || stopping_) return 0;
  std::vector<std::size_t> before;  // each table's answers before the pipeline
  for (const RunToSend& r : runs) before.push_back(r.table->ahead.size());
  const double took = sendRuns(*lease_, runs);
  // A run that brought answers (or a broken read) is sent; one that brought nothing is still
  // the table's to send. What a run cut short left out, the reader asks on its own.
  for (std::size_t i = runs.size(); i-- > 0;) {
    TableReads& t = *runs[i].table;
    const std::size_t got = t.ahead.size() - before[i];
    if (got == 0 && !t.retry) continue;
    const bool first = runs[i].run->when == PlannedRun::First;
    const bool whole = got == runs[i].statements.size() && !t.retry &&
                       std::all_of(t.ahead.begin(), t.ahead.end(),
                                   [](const RecordedStatement& r) { return bool(r.result); });
    if (first && whole) {
      t.columns = !t.ahead.back().result->rows.empty();
      t.classes = ColumnsMayHoldIndexClasses(*t.ahead.back().result);
    }
    t.plan.erase(t.plan.begin() + (runs[i].run - t.plan.data()));
  }
  return took;
}

std::unique_ptr<Session> ReadConnection::ForTable(const std::string& table,
                                                  std::vector<RecordedStatement>& into) {
  return ForTable(Plan(table), into);
}

std::unique_ptr<Session> ReadConnection::ForTable(TableReads reads,
                                                  std::vector<RecordedStatement>& into) {
  return std::make_unique<RecordingSession>(db_, std::move(reads), *lease_, stopping_, into);
}

}  // namespace database
