// The read-ahead of catalogue statements; see catalogue_read_ahead.hpp.
#include "vantrex/catalogue_read_ahead.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/output.hpp"

namespace vantrex {
namespace {

using database::CallSite;
using database::DatabaseSession;
using database::Param;
using database::QueryResult;
using database::RecordedStatement;
using database::Row;
using database::SchemaLookupMemo;
using database::Session;

// Answers from the record, in order, with each statement's lines written when it is answered;
// the first statement that differs from the record, and everything after it, goes to the real
// session.
class ReplaySession : public Session {
 public:
  ReplaySession(Session& db, std::vector<RecordedStatement> record)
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
    if (at_ >= record_.size() || !database::SameStatement(record_[at_], sql, params, one_row)) {
      at_ = record_.size();
      return nullptr;
    }
    RecordedStatement* rec = &record_[at_++];
    for (const std::string& line : rec->diagnostics) base::WriteStderr(line);
    return rec;
  }

  Session& db_;
  std::vector<RecordedStatement> record_;
  std::size_t at_ = 0;
};

}  // namespace

std::size_t ReadAheadConnections(const DatabaseSession&) { return kMaxReadAhead; }

std::size_t ReadAheadWidth(std::size_t tables, std::size_t bound) {
  return std::max<std::size_t>(1, std::min(tables, bound));
}

std::size_t ConnectionsFor(std::size_t left, double server_ms, double round_trip_ms,
                           std::size_t bound) {
  // Below this a connection's share is not worth starting a thread and a session for, even
  // where the handshake is quick.
  constexpr double kLeastShareMs = 40;
  const double batches = std::ceil(double(left) / double(CatalogueReadAhead::kBatch));
  const double work_ms = double(left) * std::max(0.0, server_ms) + batches * 2 * round_trip_ms;
  // A handshake: the greeting, the login and the packet size, each a round trip.
  const double handshake_ms = 3 * round_trip_ms + 1;
  const double share_ms = std::max(kLeastShareMs, 2 * handshake_ms);
  const double want = std::ceil(work_ms / share_ms);
  return std::clamp<std::size_t>(want < 1 ? 1 : std::size_t(want), 1,
                                 std::max<std::size_t>(1, bound));
}

CatalogueReadAhead::CatalogueReadAhead(DatabaseSession& db, std::vector<std::string> tables,
                                       std::size_t width, TableReader reader)
    : db_(db),
      tables_(std::move(tables)),
      reader_(std::move(reader)),
      bound_(ReadAheadWidth(tables_.size(), width)),
      round_trip_ms_(std::chrono::duration<double, std::milli>(db.RoundTrip()).count()),
      window_(round_trip_ms_ < kNearMs ? kNearWindow : kWindow),
      slots_(tables_.size()) {
  if (tables_.empty()) return;
  if (!database::KeepReadConnections(db_, bound_)) return;
  // One reader, on the connection the session holds idle; more once its first answers show
  // what the rest costs.
  std::lock_guard<std::mutex> lock(mu_);
  workers_.emplace_back([this] { work(); });
}

CatalogueReadAhead::~CatalogueReadAhead() {
  std::vector<std::jthread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    workers.swap(workers_);  // none is added once stopping is set
  }
  cv_.notify_all();
  workers.clear();  // joins
}

std::size_t CatalogueReadAhead::Readers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return workers_.size();
}

std::vector<database::TableReads> CatalogueReadAhead::takeBatch(
    bool holding, const database::ReadConnection& on) {
  std::vector<std::size_t> indexes;
  {
    std::unique_lock<std::mutex> lock(mu_);
    const auto room = [&] { return next_ < tables_.size() && next_ < taken_ + window_; };
    if (!holding) cv_.wait(lock, [&] { return stopping_ || next_ >= tables_.size() || room(); });
    if (stopping_) return {};
    // Until a schema lookup has been seen, tables can't be planned: the first is read on its
    // own, and its lookup plans the rest.
    const std::size_t most = db_.LastSchemaLookup() ? kBatch : 1;
    while (indexes.size() < most && room()) indexes.push_back(next_++);
  }
  std::vector<database::TableReads> batch;
  for (std::size_t index : indexes) batch.push_back(on.Plan(tables_[index]));
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i].index = indexes[i];
  return batch;
}

void CatalogueReadAhead::finish(database::TableReads& reads, database::ReadConnection& on) {
  const std::size_t index = reads.index;
  std::vector<RecordedStatement> record;
  std::exception_ptr thrown;
  try {
    reader_(*on.ForTable(std::move(reads), record), tables_[index]);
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

void CatalogueReadAhead::widen(double ms, std::size_t halves) {
  if (halves == 0 || ms <= 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return;
  // Two round trips of the pipeline are the link's; the rest is the server's, for half of
  // each table's statements.
  const double measured = std::max(0.0, ms - 2 * round_trip_ms_) / (double(halves) / 2);
  server_ms_ = server_ms_ < 0 ? measured : (server_ms_ + measured) / 2;
  const std::size_t want =
      ConnectionsFor(tables_.size() - next_, server_ms_, round_trip_ms_, bound_);
  while (workers_.size() < want) workers_.emplace_back([this] { work(); });
}

// One reader: batch after batch, the new tables' first runs go out with the rest of the tables
// it holds, whose first runs came in with the pipeline before.
void CatalogueReadAhead::work() {
  database::ReadConnection connection(db_, stopping_);
  std::vector<database::TableReads> held;
  while (true) {
    std::vector<database::TableReads> fresh = takeBatch(!held.empty(), connection);
    if (fresh.empty() && held.empty()) return;
    widen(connection.SendTogether(held, fresh), held.size() + fresh.size());
    for (database::TableReads& t : held) finish(t, connection);
    held.clear();
    for (database::TableReads& t : fresh) {
      // A first run cut short or failed goes no further in a pipeline: its reader asks the
      // rest on its own.
      if (t.columns) {
        held.push_back(std::move(t));
      } else {
        finish(t, connection);
      }
    }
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
