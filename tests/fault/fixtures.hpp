// The schemas the fault tests run over, and the commands that generate them.
#pragma once

#include <string>
#include <vector>

namespace fault {

// Three tables to generate (with indexes and a table comment, so that every catalogue read
// carries data) and one that the filter leaves out.
inline const char* const kSmallSchema = "vx_fault_small";
inline std::string SmallSchemaSql() {
  return R"sql(DROP DATABASE IF EXISTS vx_fault_small;
CREATE DATABASE vx_fault_small;
USE vx_fault_small;
CREATE TABLE users (
  id bigint unsigned NOT NULL AUTO_INCREMENT,
  email varchar(255) NOT NULL,
  created_at datetime NULL,
  PRIMARY KEY (id),
  UNIQUE KEY uq_email (email)
) COMMENT='People who log in';
CREATE TABLE orders (
  id int NOT NULL,
  user_id bigint unsigned NOT NULL,
  total decimal(10,2) NOT NULL DEFAULT 0.00,
  PRIMARY KEY (id),
  KEY idx_user (user_id)
);
CREATE TABLE tags (id int NOT NULL, name varchar(40) NULL, PRIMARY KEY (id));
CREATE TABLE audit_log (id int NOT NULL);
)sql";
}
inline const std::vector<std::string> kSmallArgs = {"-filter", "(users|orders|tags)"};

// A larger run for faults in time (signals, a killed server): kLargeTables tables t_000...
inline constexpr int kLargeTables = 120;
inline const char* const kLargeSchema = "vx_fault_large";
inline std::string LargeSchemaSql() {
  std::string sql =
      "DROP DATABASE IF EXISTS vx_fault_large;\nCREATE DATABASE vx_fault_large;\n"
      "USE vx_fault_large;\n";
  for (int i = 0; i < kLargeTables; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "t_%03d", i);
    sql += std::string("CREATE TABLE ") + name +
           " (id bigint NOT NULL AUTO_INCREMENT, code varchar(32) NOT NULL, amount decimal(12,2) "
           "NULL, note text NULL, made_at datetime NULL, PRIMARY KEY (id), KEY idx_code (code)) "
           "COMMENT='table " +
           name + "';\n";
  }
  return sql;
}
inline const std::vector<std::string> kLargeArgs = {"-filter", "t_.*"};

}  // namespace fault
