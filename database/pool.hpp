// The connection pool behind a session: idle connections kept for reuse (one by default,
// more while catalogue reads run on several connections), leases that hold one connection for
// a run of statements, and the retry rule for bad connections: two attempts that may reuse an
// idle connection, then one on a fresh connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/result.hpp"
#include "database/conn.hpp"
#include "database/dsn.hpp"

namespace database {

using Operation = std::function<base::Status(Connection&)>;

class Pool {
 public:
  explicit Pool(std::shared_ptr<const ClientConfig> config, ConnLimits limits = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs one operation on a pooled connection under the retry rule. The operation runs
  // again on another connection only when it fails as a bad connection (the statement never
  // reached the server).
  base::Status Run(const Operation& operation);

  // Runs a read under the retry rule; when it then fails because its connection broke halfway
  // (see base::Error::IsBrokenConnection), runs it once more on a fresh connection, whose
  // result counts. A read may run twice; the server's own errors are never run again.
  base::Status RunRead(const Operation& operation);

  // Quits the idle connections; later operations dial anew, and connections handed back
  // after this are quit too. Safe to call from any thread.
  void Close();

  // How many connections may wait idle at once (at least 1).
  void SetMaxIdle(std::size_t count);

  std::size_t Dialled() const { return dialled_; }  // connections opened so far

 private:
  friend class PoolLease;
  // An idle connection that passes the liveness check, nullptr when none waits, or the bad
  // connection error when the one taken is found dead.
  base::Result<std::unique_ptr<Connection>> takeIdle();
  base::Result<std::unique_ptr<Connection>> dial();
  void giveBack(std::unique_ptr<Connection> conn);

  std::shared_ptr<const ClientConfig> config_;
  ConnLimits limits_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;  // most recently used last
  std::size_t max_idle_ = 1;
  bool closed_ = false;
  std::atomic<std::size_t> dialled_{0};
};

// One connection held for a run of statements. Its liveness is checked once, when it is taken
// from idle, not before each statement; it goes back to the pool when the lease ends. Each
// operation runs under the pool's retry rule, and a connection that breaks is replaced.
class PoolLease {
 public:
  explicit PoolLease(Pool& pool) : pool_(pool) {}
  ~PoolLease();
  PoolLease(const PoolLease&) = delete;
  PoolLease& operator=(const PoolLease&) = delete;

  base::Status Run(const Operation& operation);
  // Run, then once more on a fresh connection after a broken connection (Pool::RunRead).
  base::Status RunRead(const Operation& operation);
  // One attempt on a fresh connection: the second half of RunRead, for a read whose first
  // half failed elsewhere (in a pipeline).
  base::Status RunFresh(const Operation& operation);
  // The connection held between operations, nullptr when none.
  Connection* Held() const { return conn_.get(); }

 private:
  enum class Reuse { CachedOrNew, AlwaysNew };
  base::Status attempt(Reuse reuse, const Operation& operation);

  Pool& pool_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace database
