// DatabaseSession over the pool, and ConnectDSN.
#include "database/session.hpp"

#include <charconv>
#include <chrono>
#include <tuple>

#include "database/dsn.hpp"
#include "database/pool.hpp"

namespace database {

namespace {

// Implements the session: statements go as lambdas through run or runRead to the held lease if one
// is active, otherwise to the pool. ConnectDSN builds the session in a fixed order: parse the DSN,
// create session and pool over one shared config, read the version, derive the capabilities from
// it, then time a ping. The capabilities keep their defaults until SetServerVersion has run. The
// memo of the last schema lookup has its own mutex, while the held lease pointer has none and
// relies on use from one thread.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The double representation keeps fractions: 1500 microseconds give 1.5.
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// Whether a MariaDB version text ("10.11.6-MariaDB", or "5.5.5-10.2.7-MariaDB" as the
// handshake writes it) names 10.2.7 or later.
bool mariadbFrom10_2_7(std::string_view version) {
  // Without this strip the handshake form would compare as 5.5.5: "5.5.5-10.2.7-MariaDB" becomes
  // "10.2.7-MariaDB", parsed as 10, 2, 7 with the loop ending at the dash.
  if (version.starts_with("5.5.5-")) version.remove_prefix(6);
  int parts[3] = {0, 0, 0};
  for (int& part : parts) {
    const auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), part);
    // A part with no digits, or one too large for an int, makes the version count as older.
    if (ec != std::errc()) return false;
    version.remove_prefix(static_cast<std::size_t>(end - version.data()));
    if (!version.starts_with('.')) break;
    version.remove_prefix(1);
  }
  // Compares part by part, so 10.11.6 passes because 11 > 2. Parts not written stay 0:
  // "10.3-MariaDB" is 10.3.0.
  return std::tuple(parts[0], parts[1], parts[2]) >= std::tuple(10, 2, 7);
}

}  // namespace

SessionCapabilities CapabilitiesFromVersion(std::string_view version) {
  SessionCapabilities caps;
  const bool mariadb = version.find("MariaDB") != std::string_view::npos;
  caps.NullTextMeansNoDefault = mariadb;
  caps.DefaultsAsLiterals = mariadb && mariadbFrom10_2_7(version);
  // The MariaDB test comes first because its handshake form also starts with "5.". Of the rest,
  // 5.5.62 loses datetime precision, while 5.6.x, 5.7.x and 8.x keep it.
  if (!mariadb && version.starts_with("5.") && !version.starts_with("5.6.") &&
      !version.starts_with("5.7.")) {
    caps.DatetimePrecisionSupported = false;
  }
  return caps;
}

DatabaseSession::DatabaseSession(std::shared_ptr<ClientConfig> config, std::unique_ptr<Pool> pool)
    : config_(std::move(config)), pool_(std::move(pool)) {}

// Defined here, where pool.hpp is included, because destroying the unique_ptr needs the complete
// Pool type that the header only declares.
DatabaseSession::~DatabaseSession() = default;

void DatabaseSession::SetServerVersion(std::string version) {
  server_version_ = std::move(version);
  // Reads the stored member, since the parameter has just been moved from.
  capabilities_ = CapabilitiesFromVersion(server_version_);
}

base::Result<QueryResult> DatabaseSession::Query(std::string_view sql,
                                                 std::span<const Param> params, CallSite where) {
  const auto start = std::chrono::steady_clock::now();
  QueryResult result;
  base::Status s = runRead([&](Connection& conn) -> base::Status {
    auto r = conn.Query(sql, params);
    if (!r) return base::Fail(r.error());
    // Replaces the result as a whole, so a repeated run leaves no rows of an earlier attempt
    // behind.
    result = std::move(*r);
    return {};
  });
  if (!s) {
    // The time covers the whole runRead call, including a second attempt.
    logger_.Trace(s.error().message(), millisecondsSince(start), -1, sql, params, where);
    return base::Fail(s.error());
  }
  return result;
}

base::Result<std::optional<Row>> DatabaseSession::QueryRow(std::string_view sql,
                                                           std::span<const Param> params) {
  std::optional<Row> row;
  base::Status s = runRead([&](Connection& conn) -> base::Status {
    auto r = conn.Query(sql, params);
    if (!r) return base::Fail(r.error());
    // An empty result is no error: row stays nullopt and the call succeeds. Rows after the first
    // are dropped.
    if (!r->rows.empty()) row = std::move(r->rows.front());
    return {};
  });
  if (!s) return base::Fail(s.error());
  return row;
}

void DatabaseSession::NoteSchemaLookup(const SchemaLookupMemo& lookup) {
  std::lock_guard<std::mutex> lock(memo_mu_);
  memo_ = lookup;
}

std::optional<SchemaLookupMemo> DatabaseSession::LastSchemaLookup() const {
  std::lock_guard<std::mutex> lock(memo_mu_);
  // Returns a copy made under the lock, so the caller keeps no reference into the guarded memo.
  return memo_;
}

void DatabaseSession::Close() {
  if (pool_) pool_->Close();
}

base::Status DatabaseSession::Ping() {
  return run([](Connection& conn) { return conn.Ping(); });
}

base::Status DatabaseSession::run(const std::function<base::Status(Connection&)>& operation) {
  // Without an active hold this dereferences pool_, so a session given no pool cannot run
  // statements.
  return held_ ? held_->Run(operation) : pool_->Run(operation);
}

base::Status DatabaseSession::runRead(const std::function<base::Status(Connection&)>& operation) {
  return held_ ? held_->RunRead(operation) : pool_->RunRead(operation);
}

DatabaseSession::ConnectionHold::ConnectionHold(DatabaseSession* session,
                                                std::unique_ptr<PoolLease> lease)
    : session_(session), lease_(std::move(lease)) {
  // A hold without a lease leaves held_ alone, here and in the destructor, so an inner hold cannot
  // end the outer one.
  if (lease_) session_->held_ = lease_.get();
}

DatabaseSession::ConnectionHold::~ConnectionHold() {
  // The body runs before lease_ is destroyed, so held_ never points to a dead lease.
  if (lease_) session_->held_ = nullptr;
}

DatabaseSession::ConnectionHold DatabaseSession::HoldConnection() {
  // With a hold already active the caller gets an empty one, and statements go on using the outer
  // lease.
  if (!pool_ || held_) return ConnectionHold(this, nullptr);
  return ConnectionHold(this, std::make_unique<PoolLease>(*pool_));
}

base::Result<std::unique_ptr<DatabaseSession>> ConnectDSN(std::string_view dsn) {
  constexpr std::string_view kContext = "failed to connect with dsn";
  auto parsed = ParseDSN(dsn);
  if (!parsed) return base::Wrap(kContext, parsed.error());
  auto config = std::make_shared<ClientConfig>(std::move(*parsed));
  auto session = std::make_unique<DatabaseSession>(config, std::make_unique<Pool>(config));
  auto version = session->QueryRow("SELECT VERSION()");
  // The order matters, as each test dereferences what the one before proved present: the call
  // succeeded, a row came, it has a column, and that column is not NULL.
  if (!version || !*version || (*version)->empty() || !(*version)->front()) {
    session->Close();
    if (!version) return base::Wrap(kContext, version.error());
    return base::Wrap(kContext,
                      base::Error("sql: no rows in result set", base::ErrorKind::kNoRows));
  }
  session->SetServerVersion(*(*version)->front());
  const auto ping_start = std::chrono::steady_clock::now();
  auto pinged = session->Ping();
  // Stored before the ping's outcome is checked; on failure the session is discarded along with
  // it.
  session->SetRoundTrip(std::chrono::steady_clock::now() - ping_start);
  if (auto s = pinged; !s) {
    session->Logger().Error("failed to initialize database, got error " + s.error().message(),
                            std::source_location::current());
    return base::Wrap(kContext, s.error());
  }
  return session;
}

}  // namespace database
