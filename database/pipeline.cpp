// Pipelined statements on one connection: commands written together, answers read in order.
// Pipeline alternates two kinds of step: queueing (bookkeeping only: which statement becomes
// which command, which answers are awaited) and reading (the I/O: write what is queued, read
// the next awaited answer).
//
// A statement that is not prepared here yet must wait for its prepare's answer before it can
// execute. So that a list with many such statements (one one-row select per table) does not
// wait once for each, the first of them has the prepares of the ones after it written with its
// own, as many as the statement cache keeps without dropping one of them again: their answers
// all come back in the same round trip.
#include <fmt/format.h>

#include <deque>
#include <map>
#include <set>

#include "database/conn.hpp"

namespace database {

struct Connection::PipelineState {
  // What the client waits for, in the order the server answers.
  struct Awaited {
    // Refused: a statement whose prepare the server refused; its answer is that refusal, and
    // nothing is read for it.
    enum Kind { Text, Execute, Prepare, Refused } kind;
    std::size_t index;      // the statement it belongs to
    std::uint8_t sequence;  // the sequence id its answer starts with
  };

  std::vector<base::Result<QueryResult>> answers;
  std::deque<Awaited> awaited;
  std::size_t next = 0;              // the next statement to queue
  bool preparing = false;            // statements[next] waits for its prepare's answer
  std::size_t announced = SIZE_MAX;  // the statement before_answer was last called for
  // Texts whose prepare is written and not yet answered, and the server's refusals of the
  // prepares written ahead, by the statement they were written for.
  std::set<std::string, std::less<>> preparing_texts;
  std::map<std::size_t, base::Error> refused;
  std::size_t unsent = 0;  // the awaited commands, at the back, that are not written yet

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
    if (run.refused.contains(run.next)) {
      // Its prepare was refused: that is its answer, in its turn.
      run.awaited.push_back(PipelineState::Awaited{PipelineState::Awaited::Refused, run.next, 0});
      ++run.unsent;
      ++run.next;
      continue;
    }
    if (run.preparing_texts.contains(st.sql)) {
      run.preparing = true;  // its prepare, written ahead, is not answered yet
      return {};
    }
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
    ++run.unsent;
    if (kind != PipelineState::Awaited::Prepare) {
      ++run.next;
    } else {
      run.preparing_texts.insert(std::string(st.sql));
      queuePreparesAhead(statements, run);
    }
  }
  return {};
}

// Writes the prepares of the statements after run.next that are not prepared here, each text
// once, behind the one run.next waits for. They stay below what the cache holds, so that none
// of them is closed again before it executes; interpolated and plain statements need none.
void Connection::queuePreparesAhead(std::span<const PipelinedStatement> statements,
                                    PipelineState& run) {
  for (std::size_t i = run.next + 1;
       i < statements.size() && run.preparing_texts.size() < kPrepareAhead; ++i) {
    const PipelinedStatement& st = statements[i];
    if (st.params.empty() || config_.InterpolateParams) continue;
    if (run.preparing_texts.contains(st.sql) || prepared_.contains(std::string(st.sql))) continue;
    auto seq = queueCommand(EncodeCommand(kComStmtPrepare, st.sql));
    if (!seq) return;  // too large to write: it fails in its own turn
    run.awaited.push_back(PipelineState::Awaited{PipelineState::Awaited::Prepare, i, *seq});
    ++run.unsent;
    run.preparing_texts.insert(std::string(st.sql));
  }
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
  const PipelineState::Awaited head = run.awaited.front();
  // A prepare written ahead is answered before the statements in front of its own; its answer
  // is no statement's yet.
  const bool ahead = head.kind == PipelineState::Awaited::Prepare && head.index != run.next;
  // What is queued waits while the answers to prepares already written come in, so that the
  // executes they let out go in one write, not one each.
  const bool head_unsent = run.awaited.size() <= run.unsent;
  const bool answered =
      head.kind == PipelineState::Awaited::Prepare || head.kind == PipelineState::Awaited::Refused;
  if (!unsent_.empty() &&
      ((head_unsent && head.kind != PipelineState::Awaited::Refused) || !answered)) {
    if (auto s = flush(); !s) return s;
    run.unsent = 0;
  }
  run.awaited.pop_front();
  if (head.kind == PipelineState::Awaited::Refused) {
    if (before_answer && head.index != run.announced) before_answer(head.index);
    run.announced = head.index;
    auto refusal = run.refused.find(head.index);
    run.answers.push_back(base::Fail(std::move(refusal->second)));
    run.refused.erase(refusal);
    return {};
  }
  if (!ahead) {
    if (before_answer && head.index != run.announced) before_answer(head.index);
    run.announced = head.index;
  }
  sequence_ = head.sequence;
  result_bytes_ = 0;
  if (head.kind != PipelineState::Awaited::Prepare) {
    run.answers.push_back(readResult(head.kind == PipelineState::Awaited::Execute));
    return {};
  }
  const std::string_view sql = statements[head.index].sql;
  if (auto it = run.preparing_texts.find(sql); it != run.preparing_texts.end()) {
    run.preparing_texts.erase(it);
  }
  auto ok = readPrepareAnswer();
  if (ok) {
    remember(sql, *ok);
    if (!ahead) run.preparing = false;
    return {};
  }
  if (closed_) {
    // The connection is gone: the failure is the answer of the first statement without one,
    // where a run on one connection would have met it.
    run.answers.push_back(base::Fail(ok.error()));
    return {};
  }
  // The refusal is the statement's answer once the answers before it are in: with prepares
  // written ahead, those of earlier statements may still be on their way.
  run.refused.emplace(head.index, ok.error());
  if (!ahead) run.preparing = false;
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
