/*
 * Keeps MySQL connections for reuse and runs operations on them under a retry rule. Pool::Run and
 * RunRead each make a temporary PoolLease, which takes an idle connection or dials one, hands it
 * to the operation and drops it if it proves bad or closed. The lease's destructor gives a
 * surviving connection back. The mutex guards the idle list, its limit and the closed flag;
 * liveness checks, dialling and quitting happen outside it.
 */
#include "database/pool.hpp"

#include "database/diag.hpp"

namespace database {

namespace {

constexpr int kBadConnRetries = 2;

}  // namespace

Pool::Pool(std::shared_ptr<const ClientConfig> config, ConnLimits limits)
    : config_(std::move(config)), limits_(limits) {}

Pool::~Pool() { Close(); }

void Pool::Close() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard<std::mutex> lock(mu_);
    idle.swap(idle_);
    closed_ = true;
  }
  for (auto& conn : idle) conn->Quit();
}

void Pool::SetMaxIdle(std::size_t count) {
  std::lock_guard<std::mutex> lock(mu_);
  // A count of 0 still keeps one connection. A lower limit closes nothing here; giveBack applies
  // it.
  max_idle_ = count < 1 ? 1 : count;
}

base::Status Pool::Run(const Operation& operation) { return PoolLease(*this).Run(operation); }

base::Status Pool::RunRead(const Operation& operation) {
  return PoolLease(*this).RunRead(operation);
}

// An idle connection found dead is a bad connection, so the caller's retry rule takes over.
base::Result<std::unique_ptr<Connection>> Pool::takeIdle() {
  std::unique_ptr<Connection> conn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A null connection counts as success and tells attempt to dial.
    if (idle_.empty()) return conn;
    conn = std::move(idle_.back());
    idle_.pop_back();
  }
  if (config_->CheckConnLiveness) {
    if (auto s = conn->CheckLiveness(); !s) {
      MysqlLog("closing bad idle connection: " + s.error().message());
      conn->Close();
      return base::Fail(BadConnError());
    }
  }
  return conn;
}

base::Result<std::unique_ptr<Connection>> Pool::dial() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = false;  // a statement after Close dials anew and its connection is kept again
  }
  ++dialled_;
  return Connection::Open(*config_, limits_);
}

void Pool::giveBack(std::unique_ptr<Connection> conn) {
  std::unique_ptr<Connection> surplus;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // After Close, conn isn't moved from and is quit below. Otherwise the list may grow past its
    // limit, and the front one, idle longest, goes; takeIdle takes from the back.
    if (!closed_) idle_.push_back(std::move(conn));
    if (idle_.size() > max_idle_) {
      surplus = std::move(idle_.front());
      idle_.erase(idle_.begin());
    }
  }
  if (conn) conn->Quit();
  if (surplus) surplus->Quit();
}

PoolLease::~PoolLease() {
  if (conn_ && !conn_->Closed()) pool_.giveBack(std::move(conn_));
}

base::Status PoolLease::Run(const Operation& operation) {
  // Two attempts may use an idle connection, the third must dial, so several stale idle ones can't
  // use up every try.
  for (int i = 0; i < kBadConnRetries; ++i) {
    base::Status s = attempt(Reuse::CachedOrNew, operation);
    if (!base::FailedWith(s, &base::Error::IsBadConnection)) return s;
  }
  return attempt(Reuse::AlwaysNew, operation);
}

// May repeat an operation whose connection broke midway, so it suits only operations that can run
// twice without harm.
base::Status PoolLease::RunRead(const Operation& operation) {
  base::Status s = Run(operation);
  if (s || !s.error().IsBrokenConnection()) return s;
  return attempt(Reuse::AlwaysNew, operation);
}

base::Status PoolLease::RunFresh(const Operation& operation) {
  return attempt(Reuse::AlwaysNew, operation);
}

base::Status PoolLease::attempt(Reuse reuse, const Operation& operation) {
  // Drops the held connection first; otherwise the lease would reuse it, as it does between calls.
  if (reuse == Reuse::AlwaysNew) conn_.reset();
  if (!conn_ && reuse == Reuse::CachedOrNew) {
    auto idle = pool_.takeIdle();
    if (!idle) return base::Fail(idle.error());
    conn_ = std::move(*idle);
  }
  if (!conn_) {
    auto fresh = pool_.dial();
    if (!fresh) return base::Fail(fresh.error());
    conn_ = std::move(*fresh);
  }
  base::Status s = operation(*conn_);
  // A broken connection is dropped.
  if (base::FailedWith(s, &base::Error::IsBadConnection) || conn_->Closed()) conn_.reset();
  return s;
}

}  // namespace database
