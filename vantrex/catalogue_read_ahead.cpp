// The read-ahead of catalogue statements; see catalogue_read_ahead.hpp.
#include "vantrex/catalogue_read_ahead.hpp"

#include <algorithm>
#include <chrono>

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

std::size_t ReadAheadConnections(const DatabaseSession& db) {
  return db.RoundTrip() >= std::chrono::milliseconds(1) ? kRemoteReadAhead : kLocalReadAhead;
}

std::size_t ReadAheadWidth(std::size_t tables, std::size_t bound) {
  return std::max<std::size_t>(1, std::min(tables, bound));
}

CatalogueReadAhead::CatalogueReadAhead(DatabaseSession& db, std::vector<std::string> tables,
                                       std::size_t width, TableReader reader)
    : db_(db), tables_(std::move(tables)), reader_(std::move(reader)), slots_(tables_.size()) {
  if (tables_.empty()) return;
  width = ReadAheadWidth(tables_.size(), width);
  if (!database::KeepReadConnections(db_, width)) return;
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
  database::ReadConnection connection(db_, stopping_);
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
    std::exception_ptr thrown;
    try {
      reader_(*connection.ForTable(tables_[index], record), tables_[index]);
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
