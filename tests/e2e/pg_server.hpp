// Reaching the test PostgreSQL that scripts/postgres starts: fixtures loaded once for all test
// processes, DSNs for its accounts, and the environment of a run against it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_util.hpp"

namespace e2e {

// The server a test runs against: the variables of one scripts/postgres start, by the prefix
// scripts/test gives them ("PG_" for Debian's server, "PG17_" for the second version).
inline std::string& PgPrefix() {
  static std::string prefix = "PG_";
  return prefix;
}
inline std::string PgEnv(const std::string& name) { return Env((PgPrefix() + name).c_str()); }

#define VX_REQUIRE_POSTGRES()                                                               \
  do {                                                                                      \
    if (e2e::PgEnv("PORT").empty() || e2e::PgEnv("SOCKET_DIR").empty() ||                   \
        e2e::PgEnv("PASSWORD").empty())                                                     \
      GTEST_SKIP() << "no test PostgreSQL (" << e2e::PgPrefix()                             \
                   << "*): run through scripts/test or eval \"$(scripts/postgres start)\" " \
                      "and export its variables";                                           \
  } while (0)

// Runs sql through psql as the superuser, on the unix socket, in database db.
inline base::Result<base::RunResult> PgSQL(const std::string& db, const std::string& sql) {
  base::RunOptions opts;
  opts.stdin_data = sql;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  return base::Run({"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h",
                    PgEnv("SOCKET_DIR"), "-p", PgEnv("PORT"), "-U", "postgres", "-d", db},
                   opts);
}

// Creates database db from sql once for all test processes: under a file lock, it is made anew
// only when the stamp kept as its comment does not match. Every account may read it.
inline void PgLoadOnce(const std::string& db, const std::string& sql) {
  const std::string stamp = db + " " + std::to_string(std::hash<std::string>{}(sql));
  const int lock = ::open(("/tmp/" + db + "." + PgEnv("PORT") + ".lock").c_str(),
                          O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto seen = PgSQL("postgres",
                    "SELECT shobj_description(oid, 'pg_database') FROM pg_database "
                    "WHERE datname = '" +
                        db + "'");
  if (!seen || seen->out != stamp + "\n") {
    auto made = PgSQL("postgres", "DROP DATABASE IF EXISTS " + db +
                                      " WITH (FORCE);\n"
                                      "CREATE DATABASE " +
                                      db + ";\n");
    ASSERT_TRUE(made && made->failure.empty()) << (made ? made->err : made.error().message());
    auto loaded = PgSQL(db, sql +
                                "\nDO $$ DECLARE s text; BEGIN FOR s IN SELECT nspname FROM "
                                "pg_namespace WHERE nspname NOT LIKE 'pg_%' AND nspname <> "
                                "'information_schema' LOOP EXECUTE format('GRANT ALL ON SCHEMA "
                                "%I TO PUBLIC; GRANT ALL ON ALL TABLES IN SCHEMA %I TO PUBLIC; "
                                "GRANT ALL ON ALL SEQUENCES IN SCHEMA %I TO PUBLIC', s, s, s); "
                                "END LOOP; END $$;\nCOMMENT ON DATABASE " +
                                db + " IS '" + stamp + "';\n");
    ASSERT_TRUE(loaded && loaded->failure.empty())
        << (loaded ? loaded->err : loaded.error().message());
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
}

// A URL DSN for user (with the accounts' password unless empty) on db over TCP.
inline std::string PgURL(const std::string& user, const std::string& password,
                         const std::string& db, const std::string& query) {
  return "postgres://" + user + (password.empty() ? "" : ":" + password) +
         "@127.0.0.1:" + PgEnv("PORT") + "/" + db + (query.empty() ? "" : "?" + query);
}

// scram_user over TLS verified against the test CA, with the schema on the search path.
inline std::string PgDSN(const std::string& db, const std::string& search_path) {
  return PgURL("scram_user", PgEnv("PASSWORD"), db,
               "sslmode=verify-full&sslrootcert=" + PgEnv("CA") +
                   (search_path.empty() ? "" : "&search_path=" + search_path));
}

}  // namespace e2e
