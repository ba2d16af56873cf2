// Pipelined statements on one connection: commands written together, answers read in order.
#include <fmt/format.h>

#include <deque>

#include "database/conn.hpp"

namespace database {
namespace {

// What the client waits for, in the order the server answers.
struct Awaited {
  enum Kind { Text, Execute, Prepare } kind;
  std::size_t index;      // the statement it belongs to
  std::uint8_t sequence;  // the sequence id its answer starts with
};

}  // namespace

std::vector<base::Result<QueryResult>> Connection::Pipeline(
    std::span<const PipelinedStatement> statements,
    const std::function<void(std::size_t)>& before_answer) {
  std::vector<base::Result<QueryResult>> answers;
  std::deque<Awaited> awaited;
  std::size_t next = 0;    // the next statement to write
  bool preparing = false;  // statements[next] waits for its prepare's answer
  std::size_t announced = SIZE_MAX;
  auto fail = [&](base::Error error) {
    answers.push_back(base::Fail(std::move(error)));
    return answers;
  };
  while (answers.size() < statements.size()) {
    // Queue everything that needs no answer first.
    while (!preparing && next < statements.size()) {
      const PipelinedStatement& st = statements[next];
      std::optional<std::string> text;
      if (st.params.empty()) {
        text = std::string(st.sql);
      } else if (config_.InterpolateParams) {
        text = interpolate(st.sql, st.params);
      }
      base::Result<std::uint8_t> seq;
      Awaited::Kind kind = Awaited::Text;
      if (text) {
        seq = queueCommand(EncodeCommand(kComQuery, *text));
      } else if (auto it = prepared_.find(std::string(st.sql)); it != prepared_.end()) {
        it->second.used = ++uses_;
        if (it->second.ok.params != st.params.size()) break;  // answered in turn below
        seq = queueCommand(EncodeExecute(it->second.ok.statement_id, st.params));
        kind = Awaited::Execute;
      } else {
        seq = queueCommand(EncodeCommand(kComStmtPrepare, st.sql));
        kind = Awaited::Prepare;
        preparing = true;
      }
      if (!seq) {
        if (awaited.empty()) return fail(seq.error());
        break;  // the answers before it come first
      }
      awaited.push_back(Awaited{kind, next, *seq});
      if (kind != Awaited::Prepare) ++next;
    }
    if (awaited.empty()) {
      // The next statement could not be queued: a parameter count that does not match the
      // prepared statement, or a packet too large. It fails alone, as Query would fail it.
      const PipelinedStatement& st = statements[next];
      auto it = prepared_.find(std::string(st.sql));
      if (it != prepared_.end() && it->second.ok.params != st.params.size()) {
        answers.push_back(base::Fail(fmt::format("sql: expected {} arguments, got {}",
                                                 it->second.ok.params, st.params.size())));
        ++next;
        continue;
      }
      return fail(base::Error(
          "packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`"));
    }
    if (!unsent_.empty()) {
      if (auto s = flush(); !s) return fail(s.error());
    }
    const Awaited head = awaited.front();
    awaited.pop_front();
    if (before_answer && head.index != announced) before_answer(head.index);
    announced = head.index;
    sequence_ = head.sequence;
    result_bytes_ = 0;
    if (head.kind == Awaited::Prepare) {
      preparing = false;
      auto ok = readPrepareAnswer();
      if (ok) {
        remember(statements[head.index].sql, *ok);
      } else {
        answers.push_back(base::Fail(ok.error()));
        ++next;
      }
    } else {
      answers.push_back(readResult(head.kind == Awaited::Execute));
    }
    if (closed_) return answers;
  }
  return answers;
}

}  // namespace database
