// Test doubles and dumps for the catalogue reads: a session that answers from a script, a
// session that forwards to a real one and records what it sends, and one-line dumps of the
// records so that a test compares every field at once.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/quote.hpp"
#include "database/catalogue.hpp"

namespace database::testing {

struct Statement {
  std::string sql;
  std::vector<Param> params;
  bool one_row = false;  // sent through QueryRow rather than Query

  bool operator==(const Statement&) const = default;
};

inline std::string DumpParams(const std::vector<Param>& params) {
  std::string out;
  for (const Param& p : params) {
    if (!out.empty()) out += ", ";
    if (auto* text = std::get_if<std::string>(&p))
      out += base::GoQuote(*text);
    else
      out += std::to_string(std::get<std::int64_t>(p));
  }
  return out;
}

inline void PrintTo(const Statement& s, std::ostream* os) {
  *os << (s.one_row ? "row " : "rows ") << base::GoQuote(s.sql) << " [" << DumpParams(s.params)
      << "]";
}

// Records every statement it is asked to run; the server version gives the capabilities, and
// the schema memo is its own.
class RecordingBase : public Session {
 public:
  std::vector<Statement> statements;

  void SetServerVersion(const std::string& version) {
    capabilities_ = CapabilitiesFromVersion(version);
  }
  const SessionCapabilities& Capabilities() const override { return capabilities_; }
  const SessionLogger& Logger() const override { return logger_; }
  void NoteSchemaLookup(const SchemaLookupMemo& lookup) override { memo_ = lookup; }
  std::optional<SchemaLookupMemo> LastSchemaLookup() const override { return memo_; }
  base::Status Ping() override { return {}; }

 protected:
  void record(std::string_view sql, std::span<const Param> params, bool one_row) {
    statements.push_back({std::string(sql), {params.begin(), params.end()}, one_row});
  }

 private:
  SessionCapabilities capabilities_;
  SessionLogger logger_{SessionLogger::Level::Error};
  std::optional<SchemaLookupMemo> memo_;
};

// Answers each statement with the next scripted reply, in order. QueryRow answers with the
// reply's first row, or no row when the reply has none.
class ScriptedSession : public RecordingBase {
 public:
  explicit ScriptedSession(std::string version) { SetServerVersion(std::move(version)); }

  void Reply(base::Result<QueryResult> reply) { replies_.push_back(std::move(reply)); }

  base::Result<QueryResult> Query(std::string_view sql, std::span<const Param> params,
                                  CallSite) override {
    record(sql, params, false);
    return next();
  }

  base::Result<std::optional<Row>> QueryRow(std::string_view sql,
                                            std::span<const Param> params) override {
    record(sql, params, true);
    auto reply = next();
    if (!reply) return base::Fail(reply.error());
    if (reply->rows.empty()) return std::optional<Row>();
    return std::optional<Row>(reply->rows.front());
  }

  std::size_t Unanswered() const { return replies_.size(); }

 private:
  base::Result<QueryResult> next() {
    if (replies_.empty()) {
      ADD_FAILURE() << "statement without a scripted reply";
      return base::Fail("no scripted reply");
    }
    auto reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }

  std::deque<base::Result<QueryResult>> replies_;
};

// Forwards to a real session and records what passes through.
class ForwardingSession : public RecordingBase {
 public:
  explicit ForwardingSession(DatabaseSession& real) : real_(real) {
    SetServerVersion(real.ServerVersion());
  }

  base::Result<QueryResult> Query(std::string_view sql, std::span<const Param> params,
                                  CallSite where) override {
    record(sql, params, false);
    return real_.Query(sql, params, where);
  }

  base::Result<std::optional<Row>> QueryRow(std::string_view sql,
                                            std::span<const Param> params) override {
    record(sql, params, true);
    return real_.QueryRow(sql, params);
  }

 private:
  DatabaseSession& real_;
};

inline const char* KindName(ScanKind kind) {
  switch (kind) {
    case ScanKind::Integer:
      return "Integer";
    case ScanKind::Float:
      return "Float";
    case ScanKind::String:
      return "String";
    case ScanKind::Bytes:
      return "Bytes";
    case ScanKind::NullableWrapper:
      return "NullableWrapper";
    case ScanKind::Other:
      return "Other";
  }
  return "?";
}

// A known value, or "-" when the catalogue left it unknown.
inline std::string Known(const std::optional<std::string>& text) {
  return text ? base::GoQuote(*text) : "-";
}
inline std::string Known(const std::optional<bool>& flag) {
  return flag ? (*flag ? "true" : "false") : "-";
}
inline std::string Known(const std::optional<std::int64_t>& number) {
  return number ? std::to_string(*number) : "-";
}
inline std::string Known(const std::optional<DecimalSize>& size) {
  return size ? std::to_string(size->Precision) + "," + std::to_string(size->Scale) : "-";
}

// name type=... column_type=... nullable=... pk=... unique=... ai=... len=...
// prec=P,S comment="..." default="..." kind=...
inline std::string Dump(const ColumnMeta& c) {
  return c.Name + " type=" + c.DataType + " column_type=" + Known(c.ColumnType) +
         " nullable=" + Known(c.Nullable) + " pk=" + Known(c.PrimaryKey) +
         " unique=" + Known(c.Unique) + " ai=" + Known(c.AutoIncrement) +
         " len=" + Known(c.Length) + " prec=" + Known(c.PrecisionScale) +
         " comment=" + Known(c.Comment) + " default=" + Known(c.DefaultValue) +
         " kind=" + KindName(c.ScanKind) + (c.ReadOnly ? " read-only" : "");
}

inline std::string Dump(const IndexMeta& index) {
  std::string columns;
  for (const auto& column : index.Columns) columns += (columns.empty() ? "" : ",") + column;
  return index.Table + "." + index.Name + "(" + columns + ")" +
         (index.PrimaryKey ? " primary" : "") + (index.Unique ? " unique" : "") +
         (index.Class.empty() ? "" : " " + index.Class);
}

template <typename T>
std::vector<std::string> DumpAll(const std::vector<T>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(Dump(record));
  return out;
}

}  // namespace database::testing
