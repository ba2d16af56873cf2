// Catalogue reads of upcoming tables made ahead on pooled connections at once, while the run
// registers the tables strictly in their order. Each table's reads run on a stand-in
// session of a reading thread's own connection (database::ReadConnection) that records every
// statement (its answer, and the client's diagnostic lines it caused) and prints nothing. When the
// run takes the table, it gets a session that answers the same statements from the record, writing
// the recorded diagnostic lines and the trace of a failed statement at that moment, so the output
// is that of a run on one connection. Whatever the run asks beyond the record goes to the real
// session. Reads of tables the run never takes (after a failure) are dropped unseen.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "database/read_connection.hpp"
#include "database/session.hpp"

namespace vantrex {

// The reads of one table: given a session, run the table's catalogue statements on it.
using TableReader = std::function<void(database::Session& db, const std::string& table)>;

// The tables are read in batches: each connection writes the first statements of a batch's
// tables (the one-row select and the columns, with their schema lookups) together with the
// remaining statements of the batch before (indexes and comment, now that the columns are in)
// as one pipeline, so a batch costs about two round trips (its one-row selects are prepared
// first, all at once), however many tables it has.
class CatalogueReadAhead {
 public:
  // Tables in one batch: the one-row selects of a batch must all fit in the statement cache.
  static constexpr std::size_t kBatch = 48;
  // Tables read ahead of the one the run takes, at most: what the read-ahead holds in memory,
  // about 16 KiB of answers a table. Over a link of round trips of milliseconds every reader
  // keeps two batches in flight; next to the server (a round trip under kNearMs) the answers
  // come faster than the run takes them, and a window of a few batches keeps the readers
  // busy at half the memory.
  static constexpr std::size_t kWindow = 16 * kBatch;
  static constexpr std::size_t kNearWindow = 8 * kBatch;
  static constexpr double kNearMs = 1;

  // Starts reading tables, in order, on one connection of db's pool, and on more as the
  // measured answers show that the rest would take long on one (ConnectionsFor), width at
  // most.
  CatalogueReadAhead(database::DatabaseSession& db, std::vector<std::string> tables,
                     std::size_t width, TableReader reader);
  // Stops the readers after the statements in flight and drops everything not taken.
  ~CatalogueReadAhead();
  CatalogueReadAhead(const CatalogueReadAhead&) = delete;
  CatalogueReadAhead& operator=(const CatalogueReadAhead&) = delete;

  // The session for the table's reads, once they are done; nullptr when the table is not the
  // next one of the list (the caller then reads on the real session).
  std::unique_ptr<database::Session> Take(const std::string& table);

  // The connections that may read at once: width, or fewer for a short list.
  std::size_t Width() const { return bound_; }
  // The connections reading so far.
  std::size_t Readers() const;

 private:
  struct Slot {
    std::vector<database::RecordedStatement> statements;
    bool done = false;
    // What the reader threw (out of memory, a fault of ours): rethrown on the run's thread when
    // it takes the table, as if it had read the table itself.
    std::exception_ptr thrown;
  };
  void work();
  // The next tables for a reader, planned on its connection: when it holds tables it must not
  // wait (the run may be waiting for one of them), else it waits for room in the window.
  std::vector<database::TableReads> takeBatch(bool holding, const database::ReadConnection& on);
  // Lets the reader run the table's reads on what was read (and on the connection for the
  // rest) and hands the record to the run.
  void finish(database::TableReads& reads, database::ReadConnection& on);
  // After a pipeline of `halves` tables' halves that took ms: more readers when the rest
  // would take long.
  void widen(double ms, std::size_t halves);

  database::DatabaseSession& db_;
  const std::vector<std::string> tables_;
  TableReader reader_;
  const std::size_t bound_;
  const double round_trip_ms_;
  const std::size_t window_;  // kWindow, or kNearWindow next to the server
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;   // the next table a reader starts
  std::size_t taken_ = 0;  // the next table the run takes
  double server_ms_ = -1;  // the server's time per table as measured, -1 before the first
  std::atomic<bool> stopping_{false};
  std::vector<std::jthread> workers_;
};

// Connections that read ahead at most: each connection costs the server a session and the run
// a handshake, so a run never opens more than this.
inline constexpr std::size_t kMaxReadAhead = 8;
std::size_t ReadAheadConnections(const database::DatabaseSession& db);

// How many connections should read `left` tables, the server answering in server_ms per table
// over a link of round_trip_ms: the work (the server's time and two round trips a batch)
// spread so that each connection's share is worth the handshake it costs, 1 to bound.
std::size_t ConnectionsFor(std::size_t left, double server_ms, double round_trip_ms,
                           std::size_t bound);

// How many connections read ahead for tables: the bound, or fewer for a short list.
std::size_t ReadAheadWidth(std::size_t tables, std::size_t bound);

}  // namespace vantrex
