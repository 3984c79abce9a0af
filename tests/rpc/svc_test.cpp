// The server registry, transport creation and TLS contexts, in process.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rpc/svc.h"
#include "fixtures/rpc_server/server_harness.h"
#include "fixtures/rpc_server/test_protocol.h"
#include "fixtures/support/log_capture.h"
#include "fixtures/support/raw_conn.h"
#include "util/fault.h"
#include "util/log.h"

using namespace rpctest;

namespace {

int served = 0;
void DispatchA(svc_req*, SVCXPRT* x) {
  served++;
  VYRRPC_svc_sendreply(x, XP(VYRRPC_xdr_void), nullptr);
}
void DispatchB(svc_req*, SVCXPRT*) {}
// Answers from a connection's own thread; touches nothing shared.
void DispatchOwnThread(svc_req*, SVCXPRT* x) { VYRRPC_svc_sendreply(x, XP(VYRRPC_xdr_void), nullptr); }

using test_support::LogCapture;

TEST(Svc, TransportKindsAndRegistration) {
  SVCXPRT* tcp = VYRRPC_svctcp_create(-1, 0, 0);
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(tcp->xp_kind, XPRT_LISTENER);
  EXPECT_GT(tcp->xp_port, 0);
  SVCXPRT* udp = VYRRPC_svcudp_create(-1);
  ASSERT_NE(udp, nullptr);
  EXPECT_EQ(udp->xp_kind, XPRT_DATAGRAM);
  EXPECT_GT(udp->xp_port, 0);
  EXPECT_GT(VYRRPC__svc_getmaxfds(), std::max(tcp->xp_sock, udp->xp_sock));
  // One program on two transports, without any port mapper.
  EXPECT_TRUE(VYRRPC_svc_register(tcp, 300272, 2, DispatchA, 0));
  EXPECT_TRUE(VYRRPC_svc_register(udp, 300272, 2, DispatchA, 0));
  EXPECT_FALSE(VYRRPC_svc_register(udp, 300272, 2, DispatchB, 0));
  // The datagram transport carries no TLS and leaves the answer untouched.
  int capable = 7;
  EXPECT_FALSE(VYRRPC_svc_control(udp, VYRRPC_SVCCTL_TLS_CAPABLE, reinterpret_cast<char*>(&capable)));
  EXPECT_EQ(capable, 7);
  EXPECT_TRUE(VYRRPC_svc_control(tcp, VYRRPC_SVCCTL_TLS_CAPABLE, reinterpret_cast<char*>(&capable)));
  EXPECT_EQ(capable, 1);
  EXPECT_TRUE(VYRRPC_svcudp_enablecache(udp, 4));
  EXPECT_FALSE(VYRRPC_svcudp_enablecache(udp, 4));
  int maxfds = VYRRPC__svc_getmaxfds();
  udp->xp_ops->xp_destroy(udp);
  tcp->xp_ops->xp_destroy(tcp);
  EXPECT_LT(VYRRPC__svc_getmaxfds(), maxfds);
}

// A transport that cannot be made reports failure and leaves nothing behind.
TEST(Svc, CreationFailures) {
  int closed = dup(0);
  close(closed);
  int before = VYRRPC__svc_getmaxfds();
  EXPECT_EQ(VYRRPC_svctcp_create(closed, 0, 0), nullptr);
  EXPECT_EQ(VYRRPC_svcudp_create(closed), nullptr);
  EXPECT_EQ(VYRRPC_makefd_xprt(closed, 0, 0), nullptr);
  EXPECT_EQ(VYRRPC__svc_getmaxfds(), before);
  XDR x{};
  EXPECT_TRUE(VYRRPC_xdrrec_create(&x, 0, 0, nullptr, nullptr, nullptr));
  VYRRPC_xdr_destroy(&x);
  EXPECT_EQ(x.x_ops, nullptr);
}

// A connection on a descriptor above 1024, served by one pass of the loop.
TEST(Svc, DescriptorsAbove1024) {
  rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_max < 2048) GTEST_SKIP() << "descriptor limit too low";
  rlimit raised = rl;
  raised.rlim_cur = 2048;
  setrlimit(RLIMIT_NOFILE, &raised);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(dup2(sv[0], 1500), 1500);
  close(sv[0]);
  SVCXPRT* conn = VYRRPC_makefd_xprt(1500, 0, 0);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->xp_kind, XPRT_CONNECTION);
  EXPECT_EQ(conn->xp_port, 0);
  ASSERT_TRUE(VYRRPC_svc_register(conn, 300272, 2, DispatchA, 0));
  VYRRPC_xprt_register(conn);
  EXPECT_EQ(VYRRPC__svc_getmaxfds(), 1501);
  Bytes call = Record(CallMsg(9, 300272, 2, 0));
  ASSERT_EQ(write(sv[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
  served = 0;
  EXPECT_EQ(VYRRPC_svc_poll_once(nullptr), 1);
  EXPECT_EQ(served, 1);
  unsigned char reply[28];
  ASSERT_EQ(read(sv[1], reply, sizeof reply), 28);
  EXPECT_EQ(reply[7], 9);
  // The peer goes: the connection dies at the end of its cycle and is unregistered.
  close(sv[1]);
  EXPECT_EQ(VYRRPC_svc_poll_once(nullptr), 1);
  EXPECT_LT(VYRRPC__svc_getmaxfds(), 1501);
  setrlimit(RLIMIT_NOFILE, &rl);
}

// A connection whose thread cannot start is closed (its peer is not left
// waiting) and the log says so once; connections are served again as soon as
// threads start.
TEST(Svc, ConnectionWhoseThreadCannotStart) {
  SVCXPRT* tcp = VYRRPC_svctcp_create(-1, 0, 0);
  ASSERT_NE(tcp, nullptr);
  ASSERT_TRUE(VYRRPC_svc_control(tcp, VYRRPC_SVCCTL_THREADING, nullptr));
  ASSERT_TRUE(VYRRPC_svc_register(tcp, 300299, 1, DispatchOwnThread, 0));
  LogCapture cap;
  std::vector<std::unique_ptr<test_support::RawConn>> refused;
  vyr_fault_inject(0);  // the start record of every new thread
  for (int i = 0; i < 3; i++) {
    refused.push_back(std::make_unique<test_support::RawConn>(tcp->xp_port));
    ASSERT_GE(refused.back()->fd(), 0);
    EXPECT_EQ(VYRRPC_svc_poll_once(nullptr), 1);
  }
  vyr_fault_inject(-1);
  for (auto& c : refused) EXPECT_TRUE(c->ClosedWithin(60000));
  int said = 0;
  for (const std::string& line : cap.lines())
    if (line.find("cannot start a thread for a TCP stream") != std::string::npos) said++;
  EXPECT_EQ(said, 1);
  test_support::RawConn served(tcp->xp_port);
  ASSERT_GE(served.fd(), 0);
  EXPECT_EQ(VYRRPC_svc_poll_once(nullptr), 1);
  ASSERT_TRUE(served.Send(Record(CallMsg(7, 300299, 1, 0))));
  Bytes reply;
  ASSERT_TRUE(served.ReadRecord(&reply, 60000));
  EXPECT_EQ(GetUnit(reply, 0), 7u);
  tcp->xp_ops->xp_destroy(tcp);
}

// The descriptors this process has open.
std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return fds;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') fds.push_back(std::atoi(e->d_name));
  closedir(d);
  return fds;
}

// The process out of descriptors: the limit a few above those open, and
// every descriptor below it taken; all given back at the end.
class FullTable {
 public:
  FullTable() {
    getrlimit(RLIMIT_NOFILE, &old_);
    source_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<int> open = OpenDescriptors();
    rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(*std::max_element(open.begin(), open.end()) + 1 + 16);
    lowered_ = setrlimit(RLIMIT_NOFILE, &low) == 0;
    for (int fd; (fd = Dup()) >= 0;) fills_.push_back(fd);
    full_ = errno == EMFILE;
  }
  ~FullTable() {
    for (int fd : fills_) close(fd);
    for (int fd : others_) close(fd);
    close(source_);
    if (lowered_) setrlimit(RLIMIT_NOFILE, &old_);
  }
  bool full() const { return lowered_ && full_ && fills_.size() >= 10; }
  // Takes a free descriptor, as another thread of the process would; -1
  // when none is free.
  int TakeFree() {
    int fd = Dup();
    if (fd >= 0) others_.push_back(fd);
    return fd;
  }
  // Closes a descriptor TakeFree took.
  void Give(int fd) {
    others_.erase(std::remove(others_.begin(), others_.end(), fd), others_.end());
    close(fd);
  }
  // A stream to port on a descriptor given up for it: the table stays full.
  std::unique_ptr<test_support::RawConn> Client(int port) {
    close(fills_.back());
    fills_.pop_back();
    return std::make_unique<test_support::RawConn>(port);
  }

 private:
  int Dup() { return fcntl(source_, F_DUPFD_CLOEXEC, 0); }
  rlimit old_{};
  int source_ = -1;
  bool lowered_ = false;
  bool full_ = false;
  std::vector<int> fills_;
  std::vector<int> others_;
};

// Out of descriptors, the listener refuses each waiting stream with its spare
// descriptor, which it closes for that moment. When another thread takes that
// slot first, the spare comes back as soon as a descriptor is free: at the
// listener's next wake with no stream waiting, or before the next stream is
// accepted; the streams over the limit are refused again, each in one pass.
TEST(Svc, SpareDescriptorComesBackOnceOneIsFree) {
  SVCXPRT* tcp = VYRRPC_svctcp_create(-1, 0, 0);
  ASSERT_NE(tcp, nullptr);
  // Threaded as the agent's: other threads may take descriptors at any time.
  ASSERT_TRUE(VYRRPC_svc_control(tcp, VYRRPC_SVCCTL_THREADING, nullptr));
  ASSERT_TRUE(VYRRPC_svc_register(tcp, 300299, 1, DispatchOwnThread, 0));
  const size_t before = OpenDescriptors().size();
  const Bytes call = Record(CallMsg(9, 300299, 1, 0));
  struct Case {
    const char* name;
    bool streamWaits;
  } cases[] = {
      {"no stream waits: the listener's next wake", false},
      {"a stream waits: before it is accepted", true},
  };
  {
    // While the table is full the checks print no values: the sanitizers'
    // reports need descriptors.
    FullTable table;
    ASSERT_TRUE(table.full());
    std::vector<std::unique_ptr<test_support::RawConn>> clients;
    auto refused = [](test_support::RawConn& c) {
      pollfd p{c.fd(), POLLIN, 0};
      return poll(&p, 1, 60000) == 1 && c.ClosedWithin(60000);
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Refused with the spare, whose reopening then fails as when another
      // thread takes the freed slot first; that thread holds it.
      clients.push_back(table.Client(tcp->xp_port));
      ASSERT_TRUE(clients.back()->fd() >= 0);
      vyr_fault_inject(0);
      VYRRPC_svc_poll_once(nullptr);
      vyr_fault_inject(-1);
      EXPECT_TRUE(refused(*clients.back()));
      int other = table.TakeFree();
      ASSERT_TRUE(other >= 0);
      // The listener rests; when it wakes no descriptor is free, and it goes
      // on looking for its spare.
      VYRRPC_svc_poll_once(nullptr);
      ASSERT_TRUE(tcp->xp_wake_ms != 0) << "the listener no longer looks for its spare";
      test_support::RawConn* waiting = nullptr;
      if (c.streamWaits) {
        clients.push_back(table.Client(tcp->xp_port));
        waiting = clients.back().get();
        ASSERT_TRUE(waiting->Send(call));
      }
      // The other thread's descriptor is closed.
      table.Give(other);
      VYRRPC_svc_poll_once(nullptr);
      if (waiting) {
        EXPECT_TRUE(refused(*waiting)) << "a stream took the spare's descriptor";
      }
      EXPECT_TRUE(table.TakeFree() < 0) << "the spare did not come back";
      EXPECT_TRUE(tcp->xp_wake_ms == 0) << "the listener still looks for its spare";
      for (int i = 0; i < 2; i++) {
        clients.push_back(table.Client(tcp->xp_port));
        ASSERT_TRUE(clients.back()->fd() >= 0);
        ASSERT_TRUE(clients.back()->Send(call));
        VYRRPC_svc_poll_once(nullptr);
        EXPECT_TRUE(refused(*clients.back())) << "a stream over the limit was not refused";
      }
    }
  }
  // The spare is open, and nothing else is left.
  EXPECT_EQ(OpenDescriptors().size(), before);
  tcp->xp_ops->xp_destroy(tcp);
}

TEST(Tls, ContextsFromKeyFiles) {
  const std::string dir = TLS_DIR;
  struct Case {
    const char* name;
    std::string file;
    bool ok;
    std::string log;
  } cases[] = {
      {"certificate, key and DH parameters", dir + "/server.pem", true, ""},
      {"no DH parameters", dir + "/server_nodh.pem", false,
       "SSL error: could not use DH parameters in " + dir + "/server_nodh.pem"},
      {"1024-bit DH parameters", dir + "/server_dh1024.pem", false, "SSL error: could not use DH parameters"},
      {"missing file", dir + "/missing.pem", false, "SSL error (SSL_CTX_use_certificate_chain_file): "},
  };
  for (const auto& c : cases) {
    LogCapture cap;
    void* ctx = VYRRPC_new_ssl_ctx(1, c.file.c_str());
    EXPECT_EQ(ctx != nullptr, c.ok) << c.name;
    if (!c.log.empty()) {
      EXPECT_TRUE(cap.Has(c.log)) << c.name;
    }
    VYRRPC_free_ssl_ctx(ctx);
  }
  void* client = VYRRPC_new_ssl_ctx(0, nullptr);
  EXPECT_NE(client, nullptr);
  VYRRPC_free_ssl_ctx(client);
  VYRRPC_free_ssl_ctx(nullptr);
}

}  // namespace
