// The socket stream and its TLS upgrade (dialling is in dial.cpp). TLS runs over a BIO of
// our own that sends with MSG_NOSIGNAL, so a server closing mid-write is an error value, not
// a signal.
#include "database/transport.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/fs.hpp"

namespace database {

std::string SystemErrorText(int err) {
  if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT) return "i/o timeout";
  return base::ErrnoText(err);
}

namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;

std::atomic<std::uint64_t> g_receive_calls{0};

timeval toTimeval(std::chrono::nanoseconds d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return timeval{time_t(us / 1000000), suseconds_t(us % 1000000)};
}

std::string sslErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "connection closed";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : buf;
}

// BIO over a socket that reads with recv and writes with send(MSG_NOSIGNAL).
int bioWrite(BIO* bio, const char* data, int n) {
  const int fd = *static_cast<int*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const ssize_t sent = ::send(fd, data, std::size_t(n), MSG_NOSIGNAL);
  if (sent < 0 && errno == EINTR) BIO_set_retry_write(bio);
  return int(sent);
}

int bioRead(BIO* bio, char* data, int n) {
  const int fd = *static_cast<int*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const ssize_t got = ::recv(fd, data, std::size_t(n), 0);
  if (got < 0 && errno == EINTR) BIO_set_retry_read(bio);
  return int(got);
}

long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vantrex socket");
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, bioCtrl);
    return m;
  }();
  return method;
}

class SocketTransport : public Transport {
 public:
  explicit SocketTransport(int fd) : fd_(fd) {}
  ~SocketTransport() override { Close(); }

  // Served from the read buffer; one receive call refills it with whatever the server has
  // sent, so the small packets of one answer (or of several pipelined answers) cost one call.
  // A read at least as large as the buffer goes straight into the caller's memory.
  base::Status ReadFull(char* buffer, std::size_t n) override {
    std::size_t got = 0;
    while (got < n) {
      if (start_ < end_) {
        const std::size_t take = std::min(n - got, end_ - start_);
        std::memcpy(buffer + got, buffer_.data() + start_, take);
        start_ += take;
        got += take;
        continue;
      }
      const bool direct = n - got >= buffer_.size();
      char* into = direct ? buffer + got : buffer_.data();
      const std::size_t want = std::min<std::size_t>(direct ? n - got : buffer_.size(), 1 << 30);
      g_receive_calls.fetch_add(1, std::memory_order_relaxed);
      const long r = ssl_ ? SSL_read(ssl_, into, int(want)) : ::recv(fd_, into, want, 0);
      if (r > 0) {
        if (direct) {
          got += std::size_t(r);
        } else {
          start_ = 0;
          end_ = std::size_t(r);
        }
        continue;
      }
      if (r < 0 && errno == EINTR && !ssl_) continue;
      return base::Fail(readError(r));
    }
    return {};
  }

  base::Status WriteAll(std::string_view data, std::size_t* written) override {
    *written = 0;
    while (*written < data.size()) {
      const std::size_t chunk = std::min<std::size_t>(data.size() - *written, 1 << 30);
      const char* from = data.data() + *written;
      const long r =
          ssl_ ? SSL_write(ssl_, from, int(chunk)) : ::send(fd_, from, chunk, MSG_NOSIGNAL);
      if (r > 0) {
        *written += std::size_t(r);
        continue;
      }
      if (r < 0 && errno == EINTR && !ssl_) continue;
      return base::Fail("write: " + (ssl_ && errno == 0 ? sslErrorText() : SystemErrorText(errno)));
    }
    return {};
  }

  base::Status StartTLS(const ClientConfig& config) override;

  base::Status CheckIdle() override {
    if (start_ < end_ || (ssl_ && SSL_pending(ssl_) > 0)) {
      return base::Fail("unexpected read from socket");
    }
    char byte;
    g_receive_calls.fetch_add(1, std::memory_order_relaxed);
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return base::Fail("EOF");
    if (n > 0) return base::Fail("unexpected read from socket");
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return base::Fail(SystemErrorText(errno));
  }

  void Close() override {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
    ssl_ = nullptr;
    ctx_ = nullptr;
    fd_ = -1;
  }

 private:
  std::string readError(long r) {
    if (r == 0 && !ssl_) return "unexpected EOF";
    if (ssl_) {
      const int code = SSL_get_error(ssl_, int(r));
      if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && errno == 0)) {
        ERR_clear_error();
        return "unexpected EOF";
      }
      if (code == SSL_ERROR_SYSCALL) return "read: " + SystemErrorText(errno);
      return "read: tls: " + sslErrorText();
    }
    return "read: " + SystemErrorText(errno);
  }

  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::vector<char> buffer_ = std::vector<char>(kReadBuffer);
  std::size_t start_ = 0;  // unread bytes are buffer_[start_, end_)
  std::size_t end_ = 0;
};

base::Status configureVerification(SSL_CTX* ctx, SSL* ssl, const ClientConfig& config) {
  if (config.TLS != TLSMode::Verified) {
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    return {};
  }
  if (config.TLSServerName.empty()) {
    return base::Fail("tls: no server name to verify the certificate against");
  }
  SSL_CTX_set_default_verify_paths(ctx);  // honours SSL_CERT_FILE and SSL_CERT_DIR
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  in6_addr probe;
  const bool is_ip = inet_pton(AF_INET, config.TLSServerName.c_str(), &probe) == 1 ||
                     inet_pton(AF_INET6, config.TLSServerName.c_str(), &probe) == 1;
  if (is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), config.TLSServerName.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, config.TLSServerName.c_str());
    SSL_set1_host(ssl, config.TLSServerName.c_str());
  }
  return {};
}

base::Status SocketTransport::StartTLS(const ClientConfig& config) {
  // Bytes read ahead in plain text would otherwise pass as if they had come over TLS: the
  // server has no business sending anything before the client's TLS hello.
  if (start_ < end_) return base::Fail("tls: unexpected data from the server before the handshake");
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_) return base::Fail("tls: " + sslErrorText());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  ssl_ = SSL_new(ctx_);
  if (!ssl_) return base::Fail("tls: " + sslErrorText());
  if (auto s = configureVerification(ctx_, ssl_, config); !s) return s;
  BIO* bio = BIO_new(socketMethod());
  BIO_set_data(bio, &fd_);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_, bio, bio);
  if (SSL_connect(ssl_) == 1) return {};
  const long verify = SSL_get_verify_result(ssl_);
  std::string reason = verify != X509_V_OK ? std::string("failed to verify certificate: ") +
                                                 X509_verify_cert_error_string(verify)
                                           : sslErrorText();
  ERR_clear_error();
  return base::Fail("tls: " + reason);
}

// Deadlines for each read and each write on the socket, where the DSN sets them; a read or
// write that passes its deadline fails with EAGAIN, which reads as "i/o timeout".
void setTimeouts(int fd, const ClientConfig& config) {
  if (config.ReadTimeout.count() > 0) {
    const timeval tv = toTimeval(config.ReadTimeout);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  if (config.WriteTimeout.count() > 0) {
    const timeval tv = toTimeval(config.WriteTimeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
}

}  // namespace

std::uint64_t ReceiveCalls() { return g_receive_calls.load(std::memory_order_relaxed); }

std::unique_ptr<Transport> WrapSocket(int fd, const ClientConfig& config) {
  setTimeouts(fd, config);
  return std::make_unique<SocketTransport>(fd);
}

}  // namespace database
