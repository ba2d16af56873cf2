// Pipelined statements on one connection: commands written together, answers read in order.
// Pipeline alternates two kinds of step: queueing (bookkeeping only: which statement becomes
// which command, which answers are awaited) and reading (the I/O: write what is queued, read
// the next awaited answer).
#include <fmt/format.h>

#include <deque>

#include "database/conn.hpp"

namespace database {

struct Connection::PipelineState {
  // What the client waits for, in the order the server answers.
  struct Awaited {
    enum Kind { Text, Execute, Prepare } kind;
    std::size_t index;      // the statement it belongs to
    std::uint8_t sequence;  // the sequence id its answer starts with
  };

  std::vector<base::Result<QueryResult>> answers;
  std::deque<Awaited> awaited;
  std::size_t next = 0;              // the next statement to queue
  bool preparing = false;            // statements[next] waits for its prepare's answer
  std::size_t announced = SIZE_MAX;  // the statement before_answer was last called for

  std::vector<base::Result<QueryResult>> failWith(base::Error error) {
    answers.push_back(base::Fail(std::move(error)));
    return std::move(answers);
  }
};

// Queues every statement from run.next on that needs no answer first: it stops at a statement
// whose prepare must be answered before it executes, and at one that can't be queued (answered
// in turn once the answers before it are in). Fails only when such a statement is the first one
// awaited.
base::Status Connection::queueStatements(std::span<const PipelinedStatement> statements,
                                         PipelineState& run) {
  while (!run.preparing && run.next < statements.size()) {
    const PipelinedStatement& st = statements[run.next];
    std::optional<std::string> text;
    if (st.params.empty()) {
      text = std::string(st.sql);
    } else if (config_.InterpolateParams) {
      text = interpolate(st.sql, st.params);
    }
    base::Result<std::uint8_t> seq;
    PipelineState::Awaited::Kind kind = PipelineState::Awaited::Text;
    if (text) {
      seq = queueCommand(EncodeCommand(kComQuery, *text));
    } else if (auto it = prepared_.find(std::string(st.sql)); it != prepared_.end()) {
      it->second.used = ++uses_;
      if (it->second.ok.params != st.params.size()) return {};  // see failUnqueued
      seq = queueCommand(EncodeExecute(it->second.ok.statement_id, st.params));
      kind = PipelineState::Awaited::Execute;
    } else {
      seq = queueCommand(EncodeCommand(kComStmtPrepare, st.sql));
      kind = PipelineState::Awaited::Prepare;
      run.preparing = true;
    }
    if (!seq) {
      if (run.awaited.empty()) return base::Fail(seq.error());
      return {};  // the answers before it come first
    }
    run.awaited.push_back(PipelineState::Awaited{kind, run.next, *seq});
    if (kind != PipelineState::Awaited::Prepare) ++run.next;
  }
  return {};
}

// With nothing awaited, the next statement could not be queued: a parameter count that does
// not match the prepared statement, or a packet too large. It fails alone, as Query would fail
// it. False when that failure ends the pipeline.
bool Connection::failUnqueued(std::span<const PipelinedStatement> statements, PipelineState& run) {
  const PipelinedStatement& st = statements[run.next];
  auto it = prepared_.find(std::string(st.sql));
  if (it != prepared_.end() && it->second.ok.params != st.params.size()) {
    run.answers.push_back(base::Fail(
        fmt::format("sql: expected {} arguments, got {}", it->second.ok.params, st.params.size())));
    ++run.next;
    return true;
  }
  run.answers.push_back(
      base::Fail("packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`"));
  return false;
}

// Writes what is queued and reads the first awaited answer: a prepare's answer goes to the
// statement cache (its statement is queued again as an execute), any other is the statement's
// answer. Fails when the write fails.
base::Status Connection::readNextAnswer(std::span<const PipelinedStatement> statements,
                                        PipelineState& run,
                                        const std::function<void(std::size_t)>& before_answer) {
  if (!unsent_.empty()) {
    if (auto s = flush(); !s) return s;
  }
  const PipelineState::Awaited head = run.awaited.front();
  run.awaited.pop_front();
  if (before_answer && head.index != run.announced) before_answer(head.index);
  run.announced = head.index;
  sequence_ = head.sequence;
  result_bytes_ = 0;
  if (head.kind != PipelineState::Awaited::Prepare) {
    run.answers.push_back(readResult(head.kind == PipelineState::Awaited::Execute));
    return {};
  }
  run.preparing = false;
  auto ok = readPrepareAnswer();
  if (ok) {
    remember(statements[head.index].sql, *ok);
  } else {
    run.answers.push_back(base::Fail(ok.error()));
    ++run.next;
  }
  return {};
}

std::vector<base::Result<QueryResult>> Connection::Pipeline(
    std::span<const PipelinedStatement> statements,
    const std::function<void(std::size_t)>& before_answer) {
  PipelineState run;
  while (run.answers.size() < statements.size()) {
    if (auto queued = queueStatements(statements, run); !queued)
      return run.failWith(queued.error());
    if (run.awaited.empty()) {
      if (!failUnqueued(statements, run)) break;
      continue;
    }
    if (auto read = readNextAnswer(statements, run, before_answer); !read) {
      return run.failWith(read.error());
    }
    if (closed_) break;
  }
  return std::move(run.answers);
}

}  // namespace database
