// One byte stream to a server: a TCP or unix socket, upgraded in place to TLS when asked.
// Read and write timeouts hold per system call; writes never raise SIGPIPE.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "database/dsn.hpp"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace database {

class Transport {
 public:
  virtual ~Transport() = default;
  // Reads exactly n bytes; "unexpected EOF" when the peer closes first.
  virtual base::Status ReadFull(char* buffer, std::size_t n) = 0;
  // Writes everything; *written tells how many bytes left before a failure.
  virtual base::Status WriteAll(std::string_view data, std::size_t* written) = 0;
  // Runs the TLS client handshake over the established stream.
  virtual base::Status StartTLS(const ClientConfig& config) = 0;
  // Liveness of an idle stream: fails with "EOF" when the peer closed and with
  // "unexpected read from socket" when unread bytes wait.
  virtual base::Status CheckIdle() = 0;
  virtual void Close() = 0;
};

// Dials the configured network and address within the dial timeout; turns keep-alive on for
// TCP (a failure there is only a diagnostic line).
base::Result<std::unique_ptr<Transport>> Dial(const ClientConfig& config);

// A system error as Go spells it: "connection refused", "i/o timeout" for timeouts.
std::string SystemErrorText(int err);

// Receive system calls made by every transport of the process so far (reads and liveness
// peeks); the benchmarks report it per table.
std::uint64_t ReceiveCalls();

// Wraps an already connected socket (tests use a socketpair or a loopback accept).
std::unique_ptr<Transport> WrapSocket(int fd, const ClientConfig& config);

}  // namespace database
