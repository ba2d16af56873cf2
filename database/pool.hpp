// The connection pool behind a session: at most one idle connection, reused after a
// liveness check, and the retry rule for bad connections: two attempts that may reuse the
// idle connection, then one on a fresh connection.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "database/conn.hpp"
#include "database/dsn.hpp"

namespace database {

class Pool {
 public:
  explicit Pool(std::shared_ptr<const ClientConfig> config, ConnLimits limits = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs one operation on a pooled connection under the retry rule. The operation runs
  // again on another connection only when it fails as a bad connection (the statement never
  // reached the server).
  base::Status Run(const std::function<base::Status(Connection&)>& operation);

  // Runs a read under the retry rule; when it then fails because its connection broke halfway
  // (see base::Error::IsBrokenConnection), runs it once more on a fresh connection, whose
  // result counts. A read may run twice; the server's own errors are never run again.
  base::Status RunRead(const std::function<base::Status(Connection&)>& operation);

  // Quits the idle connection; later operations dial anew.
  void Close();

  std::size_t Dialled() const { return dialled_; }  // connections opened so far
  bool HasIdle() const { return idle_ != nullptr; }

 private:
  enum class Reuse { CachedOrNew, AlwaysNew };
  base::Status attempt(Reuse reuse, const std::function<base::Status(Connection&)>& operation);
  base::Result<std::unique_ptr<Connection>> acquire(Reuse reuse);

  std::shared_ptr<const ClientConfig> config_;
  ConnLimits limits_;
  std::unique_ptr<Connection> idle_;
  std::size_t dialled_ = 0;
};

}  // namespace database
