// ParseFile, and the parser's token handling: errors in the toolchain's manner (one counted per
// line, no more counted after ten), expectations with their "found ..." texts, resynchronisation.
#include <fmt/format.h>

#include <algorithm>

#include "golang/parser.hpp"
#include "golang/parser_impl.hpp"

namespace golang {

base::Result<File> ParseFile(std::string_view path, std::string_view src) {
  detail::Parser parser(path, src);
  return parser.Run();
}

namespace detail {
namespace {

// Deep enough for any hand-written or generated code, shallow enough for a thread's stack.
constexpr int kMaxDepth = 1000;
constexpr std::size_t kMaxErrors = 10;

}  // namespace

Parser::Parser(std::string_view path, std::string_view src)
    : path_(path), src_(src), scanner_(src, [this](int offset, std::string message) {
        Error error{scanner_.PosOf(offset), std::move(message)};
        if (counted_all_) {
          noteFirst(std::move(error));
        } else {
          errors_.push_back(std::move(error));
        }
      }) {}

base::Result<File> Parser::Run() {
  nodes_.reserve(src_.size() / 16 + 16);  // about one node per 16 bytes of Go source
  next();
  parseFile();
  file_.end = pos(static_cast<int>(src_.size()));
  if (errors_.empty()) return std::move(file_);
  std::stable_sort(errors_.begin(), errors_.end(), before);
  // an echo only wins when it stands further left; at the same place the counted error speaks
  const Error& first = first_ && first_->pos < errors_.front().pos ? *first_ : errors_.front();
  std::string where = path_.empty() ? "" : std::string(path_) + ":";
  std::string text =
      fmt::format("{}{}:{}: {}", where, first.pos.line, first.pos.col, first.message);
  if (errors_.size() > 1) text += fmt::format(" (and {} more errors)", errors_.size() - 1);
  return base::Fail(std::move(text));
}

void Parser::next() {
  if (tok_.tok != Tok::Semicolon || tok_.lit == ";") prev_end_ = tok_.end;
  if (bailed_) {
    tok_ = Token{Tok::Eof, static_cast<int>(src_.size()), static_cast<int>(src_.size()), {}};
    return;
  }
  for (tok_ = scanner_.Scan(); tok_.tok == Tok::Comment; tok_ = scanner_.Scan()) {
    file_.comments.push_back(Comment{std::string(tok_.lit), pos(tok_.offset), pos(tok_.end)});
  }
}

void Parser::error(int offset, std::string message) {
  if (bailed_) return;
  const Pos at = pos(std::min(offset, static_cast<int>(src_.size())));
  // Later errors on the line of the last one are mostly echoes of it and are not counted. The
  // leftmost error seen is still the one shown first, as the toolchain shows when it reports
  // every error.
  if (!counted_all_ && !errors_.empty() && errors_.back().pos.line == at.line) {
    noteFirst(Error{at, std::move(message)});
    return;
  }
  // Past ten errors the toolchain stops counting. Parsing goes on only to find an error further
  // left than those counted, as the toolchain's report of every error would show it first.
  if (counted_all_ || errors_.size() > kMaxErrors) {
    counted_all_ = true;
    noteFirst(Error{at, std::move(message)});
    return;
  }
  errors_.push_back(Error{at, std::move(message)});
}

void Parser::noteFirst(Error error) {
  if (!first_ || error.pos < first_->pos) first_ = std::move(error);
}

bool Parser::before(const Error& a, const Error& b) {
  if (a.pos != b.pos) return a.pos < b.pos;
  return a.message < b.message;
}

void Parser::errorExpected(int offset, std::string what) {
  std::string message = "expected " + what;
  if (offset == tok_.offset) {
    if (tok_.tok == Tok::Semicolon && tok_.lit == "\n") {
      message += ", found newline";
    } else if (IsLiteral(tok_.tok)) {
      message += ", found " + std::string(tok_.lit);
    } else {
      message += ", found '" + std::string(TokString(tok_.tok)) + "'";
    }
  }
  error(offset, std::move(message));
}

int Parser::expect(Tok tok) {
  const int at = tok_.offset;
  if (tok_.tok != tok) errorExpected(at, "'" + std::string(TokString(tok)) + "'");
  next();  // make progress
  return at;
}

// Like expect, for a token whose position only matters when it is there.
int Parser::expect2(Tok tok) {
  int at = -1;
  if (tok_.tok == tok) {
    at = tok_.offset;
  } else {
    errorExpected(tok_.offset, "'" + std::string(TokString(tok)) + "'");
  }
  next();
  return at;
}

int Parser::expectClosing(Tok tok, std::string_view context) {
  if (tok_.tok != tok && tok_.tok == Tok::Semicolon && tok_.lit == "\n") {
    error(tok_.offset, "missing ',' before newline in " + std::string(context));
    next();
  }
  return expect(tok);
}

void Parser::expectSemi() {
  // A semicolon may be left out before a closing ")" or "}".
  if (tok_.tok == Tok::RParen || tok_.tok == Tok::RBrace) return;
  switch (tok_.tok) {
    case Tok::Comma:
      errorExpected(tok_.offset, "';'");  // a ',' in place of ';' is taken, with a complaint
      next();
      return;
    case Tok::Semicolon:
      next();
      return;
    default:
      errorExpected(tok_.offset, "';'");
      advance(isStmtStart);
  }
}

bool Parser::atComma(std::string_view context, Tok follow) {
  if (tok_.tok == Tok::Comma) return true;
  if (tok_.tok != follow) {
    std::string message = "missing ','";
    if (tok_.tok == Tok::Semicolon && tok_.lit == "\n") message += " before newline";
    error(tok_.offset, message + " in " + std::string(context));
    return true;  // as if the comma were there
  }
  return false;
}

// Skips to a token in the stop set. Returning without progress is allowed a few times only,
// so that two callers that both resynchronise cannot loop forever.
void Parser::advance(bool (*stop)(Tok)) {
  for (; tok_.tok != Tok::Eof; next()) {
    if (!stop(tok_.tok)) continue;
    if (tok_.offset == sync_pos_ && sync_count_ < 10) {
      ++sync_count_;
      return;
    }
    if (tok_.offset > sync_pos_) {
      sync_pos_ = tok_.offset;
      sync_count_ = 0;
      return;
    }
  }
}

// Guards every recursive production; beyond the limit the parse stops with an error.
bool Parser::enter() {
  if (++depth_ <= kMaxDepth) return true;
  if (!bailed_) {
    errors_.push_back(Error{pos(tok_.offset), "exceeded max nesting depth"});
    bailed_ = true;
    tok_ = Token{Tok::Eof, static_cast<int>(src_.size()), static_cast<int>(src_.size()), {}};
  }
  return false;
}

int Parser::add(Node node) {
  nodes_.push_back(node);
  return static_cast<int>(nodes_.size()) - 1;
}

std::string Parser::text(int node) const {
  if (node < 0) return {};
  const Node& n = nodes_[node];
  return std::string(src_.substr(n.pos, n.end - n.pos));
}

}  // namespace detail
}  // namespace golang
