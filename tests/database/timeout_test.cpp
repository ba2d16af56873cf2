// The dial, read and write timeouts, against a scripted server that stalls and a listener
// that never accepts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <future>

#include "database/conn.hpp"
#include "database/session.hpp"
#include "fake_server.hpp"
#include "server_env.hpp"

namespace database {
namespace {

using namespace std::literals;
using testing::CaptureFd;
using testing::FakeConn;
using testing::FakeServer;
using ::testing::MatchesRegex;

// The handshake completes normally, so the 100 ms limit first matters when Query waits for a reply
// that never comes.
TEST(FakeServer, ReadTimeoutEndsAStalledStatement) {
  FakeServer server([](FakeConn& c) {
    c.Greet();
    c.Receive();
    c.Ok();
    c.Command();  // and never answer
    c.Drain();
  });
  auto cfg = ParseDSN(server.Dsn("?readTimeout=100ms"));
  ASSERT_TRUE(cfg);
  auto conn = Connection::Open(*cfg);
  ASSERT_TRUE(conn) << conn.error().message();
  // Capture starts after Open, so diag holds only what is written to standard error during Query.
  CaptureFd err(2);
  auto r = (*conn)->Query("SELECT SLEEP(10)");
  const std::string diag = err.Release();
  ASSERT_FALSE(r);
  // The caller gets a general error; the timeout itself appears only in the diagnostic line.
  EXPECT_EQ(r.error().message(), "invalid connection");
  EXPECT_THAT(diag, MatchesRegex(
                        "\\[mysql\\] [0-9/]{10} [0-9:]{8} conn\\.cpp:[0-9]+: read: i/o timeout\n"));
  EXPECT_TRUE((*conn)->Closed());
}

TEST(FakeServer, WriteTimeoutEndsAStalledWrite) {
  // Declared before the server, so the promise and future outlive the handler that uses them by
  // reference.
  std::promise<void> done;
  auto client_done = done.get_future();
  FakeServer server([&](FakeConn& c) {
    c.Greet();
    c.Receive();
    c.Ok();
    // If an ASSERT returns before done is set, the 30 s bound still lets the handler end.
    client_done.wait_for(30s);  // reads nothing until the client has given up
  });
  auto cfg = ParseDSN(server.Dsn("?writeTimeout=100ms"));
  ASSERT_TRUE(cfg);
  auto conn = Connection::Open(*cfg);
  ASSERT_TRUE(conn) << conn.error().message();
  // 48 << 20 is 50,331,648 bytes, meant to exceed what the socket buffers hold while the peer
  // reads nothing, so the write blocks.
  auto r = (*conn)->Query("SELECT '" + std::string(48 << 20, 'x') + "'");
  // Releases the handler before any assertion can return early.
  done.set_value();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "write: i/o timeout");
  EXPECT_TRUE((*conn)->Closed());
}

// A listener that never accepts and whose queue is full drops new connection requests, so
// the dial waits until the configured timeout.
TEST(FakeServer, DialTimeoutLimitsTheConnect) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  // Port 0 made bind pick a free port; getsockname stores it in addr for the fillers and the DSN.
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  std::vector<int> fillers;
  // Linux still queues one connection with a backlog of 0, so four attempts overfill it.
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because a blocking connect would hang here once the queue is full.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  auto cfg = ParseDSN("u:pw@tcp(" + address + ")/?timeout=200ms");
  ASSERT_TRUE(cfg);
  auto conn = Connection::Open(*cfg);
  // The fillers hold their places until the dial has ended, and are closed before an assertion can
  // return.
  for (int fd : fillers) ::close(fd);
  ::close(listener);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message(), "dial tcp " + address + ": i/o timeout");
}

}  // namespace
}  // namespace database
