// The connection driver: packet I/O with strict sequence checks, server errors, ping and
// the liveness check. Statements are in query.cpp, the handshake in handshake.cpp.
#include "database/conn.hpp"

#include <fmt/format.h>

#include "database/diag.hpp"

namespace database {

std::size_t ReplyBudget(const ClientConfig& config) {
  return std::max(kDefaultReplyBudget,
                  std::size_t(std::max<std::int64_t>(config.MaxAllowedPacket, 0)));
}

Connection::Connection(std::unique_ptr<Transport> transport, const ClientConfig& config,
                       ConnLimits limits)
    : transport_(std::move(transport)), config_(config), limits_(limits) {
  if (limits_.max_read == 0) limits_.max_read = ReplyBudget(config);
  if (limits_.max_result == 0) limits_.max_result = ReplyBudget(config);
}

Connection::~Connection() { Close(); }

void Connection::Close() {
  if (transport_) transport_->Close();
  closed_ = true;
}

void Connection::Quit() {
  if (!closed_) {
    std::string frames = std::move(unsent_);
    for (const auto& [sql, cached] : prepared_) {
      std::uint8_t seq = 0;
      frames += FramePayload(EncodeStmtClose(cached.ok.statement_id), &seq, limits_.max_frame);
    }
    std::uint8_t seq = 0;
    frames += FramePayload(EncodeCommand(kComQuit), &seq, limits_.max_frame);
    std::size_t written = 0;
    (void)transport_->WriteAll(frames, &written);
  }
  prepared_.clear();
  Close();
}

// A failed read leaves the stream at an unknown point: the connection is closed and the
// caller sees "invalid connection" after the diagnostic line. A packet is also refused (and
// the connection closed, since the rest of it is still on the wire) when it would not fit in
// what the current command may still hold.
base::Result<std::string> Connection::readPacket() {
  const std::size_t limit = packetLimit();
  std::string payload;
  std::vector<std::string> continued;  // frames after the first, joined once at the end
  std::size_t total = 0;
  while (true) {
    char header[4];
    if (auto s = transport_->ReadFull(header, 4); !s) return lostRead(s.error());
    const std::size_t length = std::size_t(std::uint8_t(header[0])) |
                               std::size_t(std::uint8_t(header[1])) << 8 |
                               std::size_t(std::uint8_t(header[2])) << 16;
    const std::uint8_t seq = std::uint8_t(header[3]);
    if (seq != sequence_) {
      Close();
      if (seq > sequence_) {
        return base::Fail("commands out of sync. Did you run multiple statements at once?",
                          base::ErrorKind::kBrokenConnection);
      }
      return base::Fail("commands out of sync. You can't run this command now",
                        base::ErrorKind::kBrokenConnection);
    }
    ++sequence_;
    if (length == 0 && total == 0) {
      MysqlLog(kMalformedPacket);
      Close();
      return base::Fail(InvalidConnError());
    }
    if (length > limit - total) return refuseLarge(limit);
    // Each frame gets a buffer of exactly its size, so that a long packet never holds more
    // than its own bytes plus one frame while it is joined.
    std::string& frame = total == 0 ? payload : continued.emplace_back();
    frame.resize(length);
    if (auto s = transport_->ReadFull(frame.data(), length); !s) return lostRead(s.error());
    total += length;
    if (length < limits_.max_frame) break;
  }
  if (continued.empty()) return payload;
  std::string whole;
  whole.reserve(total);
  whole += payload;
  payload = std::string();
  for (std::string& frame : continued) {
    whole += frame;
    frame = std::string();
  }
  return whole;
}

// The rest of the packet is still on the wire, so the connection cannot be used again.
base::Result<std::string> Connection::refuseLarge(std::size_t limit) {
  Close();
  if (limit < limits_.max_read) {
    return base::Fail(fmt::format("result set larger than {} bytes", limits_.max_result),
                      base::ErrorKind::kTooLarge);
  }
  return base::Fail(fmt::format("packet larger than {} bytes", limit), base::ErrorKind::kTooLarge);
}

base::Result<std::string> Connection::lostRead(const base::Error& cause) {
  MysqlLog(cause.message());
  Close();
  return base::Fail(InvalidConnError());
}

// A packet may take at most half of what the command may still hold: its bytes stay while it
// is decoded into values that take about as much again.
std::size_t Connection::packetLimit() const {
  const std::size_t left =
      limits_.max_result > result_bytes_ ? limits_.max_result - result_bytes_ : 0;
  return std::min(limits_.max_read, left / 2);
}

base::Status Connection::writePacket(std::string_view payload) {
  if (closed_) return base::Fail(BadConnError());
  if (max_allowed_packet_ > 0 && std::int64_t(payload.size()) > max_allowed_packet_) {
    return base::Fail("packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`");
  }
  unsent_ += FramePayload(payload, &sequence_, limits_.max_frame);
  return flush();
}

base::Result<std::uint8_t> Connection::queueCommand(std::string_view payload) {
  if (closed_) return base::Fail(BadConnError());
  if (max_allowed_packet_ > 0 && std::int64_t(payload.size()) > max_allowed_packet_) {
    return base::Fail("packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`");
  }
  std::uint8_t seq = 0;
  unsent_ += FramePayload(payload, &seq, limits_.max_frame);
  result_bytes_ = 0;
  return seq;
}

base::Status Connection::flush() {
  if (closed_) return base::Fail(BadConnError());
  const std::string frames = std::move(unsent_);
  unsent_.clear();
  std::size_t written = 0;
  if (auto s = transport_->WriteAll(frames, &written); !s) {
    Close();
    if (written == 0) {
      // Nothing reached the server, so the statement can safely go to another connection.
      MysqlLog(s.error().message());
      return base::Fail(BadConnError());
    }
    return base::Fail(s.error().As(base::ErrorKind::kBrokenConnection));
  }
  return {};
}

base::Status Connection::writeCommand(std::uint8_t command, std::string_view argument) {
  if (closed_) return base::Fail(BadConnError());
  sequence_ = 0;
  result_bytes_ = 0;
  return writePacket(EncodeCommand(command, argument));
}

base::Error Connection::serverError(std::string_view packet) {
  auto e = DecodeError(packet);
  if (!e) return e.error();
  if (config_.RejectReadOnly && (e->code == 1290 || e->code == 1792)) {
    // A read-only server (a demoted primary): drop the connection so the pool dials anew.
    Close();
    return BadConnError();
  }
  return base::Error::Server(e->code, e->Text());
}

base::Error Connection::broken(base::Error cause) {
  Close();
  if (cause.kind() == base::ErrorKind::kOther) return cause.As(base::ErrorKind::kBrokenConnection);
  return cause;
}

base::Status Connection::Ping() {
  if (auto s = writeCommand(kComPing, {}); !s) return s;
  auto packet = readPacket();
  if (!packet) return base::Fail(packet.error());
  if (IsErrPacket(*packet)) return base::Fail(serverError(*packet));
  auto ok = DecodeOk(*packet);
  if (!ok || !IsOkPacket(*packet))
    return base::Fail(broken(base::Error(std::string(kMalformedPacket))));
  status_ = ok->status;
  return {};
}

base::Status Connection::CheckLiveness() {
  if (closed_) return base::Fail(BadConnError());
  return transport_->CheckIdle();
}

}  // namespace database
