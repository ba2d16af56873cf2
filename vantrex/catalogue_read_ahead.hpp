// Catalogue reads of upcoming tables made ahead on a few pooled connections at once, while the
// run registers the tables strictly in their order. Each table's reads run on a stand-in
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

class CatalogueReadAhead {
 public:
  // Tables read ahead of the one the run takes, at most.
  static constexpr std::size_t kWindow = 64;

  // Starts reading tables, in order, on up to width connections of db's pool.
  CatalogueReadAhead(database::DatabaseSession& db, std::vector<std::string> tables,
                     std::size_t width, TableReader reader);
  // Stops the readers after the statements in flight and drops everything not taken.
  ~CatalogueReadAhead();
  CatalogueReadAhead(const CatalogueReadAhead&) = delete;
  CatalogueReadAhead& operator=(const CatalogueReadAhead&) = delete;

  // The session for the table's reads, once they are done; nullptr when the table is not the
  // next one of the list (the caller then reads on the real session).
  std::unique_ptr<database::Session> Take(const std::string& table);

  std::size_t Width() const { return workers_.size(); }

 private:
  struct Slot {
    std::vector<database::RecordedStatement> statements;
    bool done = false;
    // What the reader threw (out of memory, a fault of ours): rethrown on the run's thread when
    // it takes the table, as if it had read the table itself.
    std::exception_ptr thrown;
  };
  void work();

  database::DatabaseSession& db_;
  const std::vector<std::string> tables_;
  TableReader reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;   // the next table a reader starts
  std::size_t taken_ = 0;  // the next table the run takes
  std::atomic<bool> stopping_{false};
  std::vector<std::jthread> workers_;
};

// Connections that read ahead: a few on a near server, so that a production server is not
// crowded by one run; more where the round trip measured at connect is long (a remote
// server), since each connection then mostly waits.
inline constexpr std::size_t kLocalReadAhead = 4;
inline constexpr std::size_t kRemoteReadAhead = 8;
std::size_t ReadAheadConnections(const database::DatabaseSession& db);

// How many connections read ahead for tables: the bound, or fewer for a short list.
std::size_t ReadAheadWidth(std::size_t tables, std::size_t bound);

}  // namespace vantrex
