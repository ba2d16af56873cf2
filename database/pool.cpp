#include "database/pool.hpp"

#include "database/diag.hpp"

namespace database {

namespace {

constexpr int kBadConnRetries = 2;

bool isBadConn(const base::Status& s) { return !s && s.error().IsBadConnection(); }

}  // namespace

Pool::Pool(std::shared_ptr<const ClientConfig> config, ConnLimits limits)
    : config_(std::move(config)), limits_(limits) {}

Pool::~Pool() { Close(); }

void Pool::Close() {
  if (idle_) idle_->Quit();
  idle_.reset();
}

base::Status Pool::Run(const std::function<base::Status(Connection&)>& operation) {
  for (int i = 0; i < kBadConnRetries; ++i) {
    base::Status s = attempt(Reuse::CachedOrNew, operation);
    if (!isBadConn(s)) return s;
  }
  return attempt(Reuse::AlwaysNew, operation);
}

base::Status Pool::RunRead(const std::function<base::Status(Connection&)>& operation) {
  base::Status s = Run(operation);
  if (s || !s.error().IsBrokenConnection()) return s;
  return attempt(Reuse::AlwaysNew, operation);
}

base::Status Pool::attempt(Reuse reuse, const std::function<base::Status(Connection&)>& operation) {
  auto conn = acquire(reuse);
  if (!conn) return base::Fail(conn.error());
  base::Status s = operation(**conn);
  if (isBadConn(s) || (*conn)->Closed()) return s;  // a broken connection is dropped
  if (idle_) idle_->Quit();
  idle_ = std::move(*conn);
  return s;
}

// The idle connection when allowed and still alive, else a new one. An idle connection
// found dead is a bad connection, so the caller's retry rule takes over.
base::Result<std::unique_ptr<Connection>> Pool::acquire(Reuse reuse) {
  if (reuse == Reuse::CachedOrNew && idle_) {
    std::unique_ptr<Connection> conn = std::move(idle_);
    if (config_->CheckConnLiveness) {
      if (auto s = conn->CheckLiveness(); !s) {
        MysqlLog("closing bad idle connection: " + s.error().message());
        conn->Close();
        return base::Fail(BadConnError());
      }
    }
    return conn;
  }
  ++dialled_;
  return Connection::Open(*config_, limits_);
}

}  // namespace database
