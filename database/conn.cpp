// The connection driver: packet I/O with strict sequence checks, server errors, ping and
// the liveness check. Statements are in query.cpp, the handshake in handshake.cpp.
#include "database/conn.hpp"

#include <fmt/format.h>

#include "database/diag.hpp"

namespace database {

namespace {

base::Error failure(std::string_view text) { return base::Error(std::string(text)); }

}  // namespace

Connection::Connection(std::unique_ptr<Transport> transport, const ClientConfig& config,
                       ConnLimits limits)
    : transport_(std::move(transport)), config_(config), limits_(limits) {}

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
// caller sees "invalid connection" after the diagnostic line.
base::Result<std::string> Connection::readPacket() {
  std::string payload;
  while (true) {
    char header[4];
    if (auto s = transport_->ReadFull(header, 4); !s) {
      MysqlLog(s.error().message());
      Close();
      return base::Fail(std::string(kInvalidConn));
    }
    const std::size_t length = std::size_t(std::uint8_t(header[0])) |
                               std::size_t(std::uint8_t(header[1])) << 8 |
                               std::size_t(std::uint8_t(header[2])) << 16;
    const std::uint8_t seq = std::uint8_t(header[3]);
    if (seq != sequence_) {
      Close();
      if (seq > sequence_) {
        return base::Fail("commands out of sync. Did you run multiple statements at once?");
      }
      return base::Fail("commands out of sync. You can't run this command now");
    }
    ++sequence_;
    if (length == 0 && payload.empty()) {
      MysqlLog(kMalformedPacket);
      Close();
      return base::Fail(std::string(kInvalidConn));
    }
    if (length > limits_.max_read - payload.size()) {
      MysqlLog(fmt::format("packet larger than {} bytes", limits_.max_read));
      Close();
      return base::Fail(std::string(kInvalidConn));
    }
    const std::size_t at = payload.size();
    payload.resize(at + length);
    if (auto s = transport_->ReadFull(payload.data() + at, length); !s) {
      MysqlLog(s.error().message());
      Close();
      return base::Fail(std::string(kInvalidConn));
    }
    if (length < limits_.max_frame) return payload;
  }
}

base::Status Connection::writePacket(std::string_view payload) {
  if (closed_) return base::Fail(std::string(kBadConn));
  if (max_allowed_packet_ > 0 && std::int64_t(payload.size()) > max_allowed_packet_) {
    return base::Fail("packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`");
  }
  unsent_ += FramePayload(payload, &sequence_, limits_.max_frame);
  return flush();
}

base::Result<std::uint8_t> Connection::queueCommand(std::string_view payload) {
  if (closed_) return base::Fail(std::string(kBadConn));
  if (max_allowed_packet_ > 0 && std::int64_t(payload.size()) > max_allowed_packet_) {
    return base::Fail("packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`");
  }
  std::uint8_t seq = 0;
  unsent_ += FramePayload(payload, &seq, limits_.max_frame);
  result_bytes_ = 0;
  return seq;
}

base::Status Connection::flush() {
  if (closed_) return base::Fail(std::string(kBadConn));
  const std::string frames = std::move(unsent_);
  unsent_.clear();
  std::size_t written = 0;
  if (auto s = transport_->WriteAll(frames, &written); !s) {
    Close();
    if (written == 0) {
      // Nothing reached the server, so the statement can safely go to another connection.
      MysqlLog(s.error().message());
      return base::Fail(std::string(kBadConn));
    }
    return s;
  }
  return {};
}

base::Status Connection::writeCommand(std::uint8_t command, std::string_view argument) {
  if (closed_) return base::Fail(std::string(kBadConn));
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
    return failure(kBadConn);
  }
  return failure(e->Text());
}

base::Status Connection::Ping() {
  if (auto s = writeCommand(kComPing, {}); !s) return s;
  auto packet = readPacket();
  if (!packet) return base::Fail(packet.error());
  if (IsErrPacket(*packet)) return base::Fail(serverError(*packet));
  auto ok = DecodeOk(*packet);
  if (!ok || !IsOkPacket(*packet)) return base::Fail(std::string(kMalformedPacket));
  status_ = ok->status;
  return {};
}

base::Status Connection::CheckLiveness() {
  if (closed_) return base::Fail(std::string(kBadConn));
  return transport_->CheckIdle();
}

}  // namespace database
