// Calls of a test's clients on threads of their own, with bounded waits: an
// agent that stops answering fails the test instead of hanging it, and is
// killed so that every call still waiting on it returns.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "agent_client.h"
#include "agent_process.h"
#include "wire/client.h"

namespace agent_test {

// Long enough for a call that must be answered at once, in any build on any
// machine however busy: it only bounds a hang.
constexpr int kAnswerMs = 60000;

// Waits (bounded) until `done` holds; whether it did.
template <class F>
bool Eventually(F done, int ms = kAnswerMs) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ms)) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline void KillAgent(AgentProcess* p) {
  int pid = p ? p->agentPid() : 0;
  if (pid > 0) kill(pid, SIGKILL);
}

template <class T>
class BoundedCall {
 public:
  BoundedCall(AgentProcess* agent, std::function<T()> fn)
      : agent_(agent), f_(std::async(std::launch::async, std::move(fn))) {}
  // A call still waiting when the test ends (it failed on the way) must not
  // hold the test up.
  ~BoundedCall() {
    if (!f_.valid()) return;
    if (!Answered(0)) KillAgent(agent_);
    f_.wait();
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  // True when the call has returned within ms.
  bool Answered(int ms) { return f_.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready; }
  // Waits at most ms for the answer; false (with a failure naming `what`) when
  // none came: the agent is then killed and the call returns.
  bool Await(const std::string& what, int ms = kAnswerMs) {
    if (Answered(ms)) return true;
    ADD_FAILURE() << what << ": no answer within " << ms << " ms; the agent is frozen";
    KillAgent(agent_);
    return false;
  }
  T Get() { return f_.get(); }

 private:
  AgentProcess* agent_;
  std::future<T> f_;
};

// What a call brought back: the RPC status (RPC_SUCCESS when the agent
// answered) and the operation's error code.
struct Answer {
  clnt_stat st = RPC_SUCCESS;
  errcode_t e = ER_SUCCESS;
  bool Ok() const { return st == RPC_SUCCESS && e == ER_SUCCESS; }
};

inline std::ostream& operator<<(std::ostream& o, const Answer& a) {
  return o << "rpc " << wire_client_status_text(a.st) << ", error " << int(a.e);
}

// Resets the client's TCP stream, as a client that aborts does: the agent
// sees ECONNRESET, and a call of this client that waits for its reply returns.
// A raw system call: ThreadSanitizer takes a connect for a new descriptor,
// which would race with that call's read.
inline void ResetTcpStream(int sock) {
  sockaddr none{};
  none.sa_family = AF_UNSPEC;
  syscall(SYS_connect, sock, &none, sizeof none);
}

// A statement on a cursor of its own, without the test's expectations on the
// RPC status: for calls that a closing TCP stream or an ending agent may cut.
inline Answer ExecRaw(WireClient* c, handle_t conn, const std::string& sql) {
  Answer a;
  handleres hr{};
  a.st = dbsvc_cursor(c, &conn, &hr);
  handle_t h = hr.handle;
  a.e = hr.error;
  dbsvc_cursor_free(&hr);
  if (!a.Ok()) return a;
  call_prepare pa{h, const_cast<char*>(sql.c_str())};
  a.st = dbsvc_prepare(c, &pa, &a.e);
  if (a.Ok()) a.st = dbsvc_execute(c, &h, &a.e);
  if (a.st == RPC_SUCCESS) {
    errcode_t ignored = ER_SUCCESS;
    dbsvc_endcursor(c, &h, &ignored);
  }
  return a;
}

// The connection string of a lock test's data source: SQLite's busy timeout
// outlasts every wait of these tests, so a blocked statement waits in the
// driver rather than failing.
inline std::string LockTestConnStr(bool pg, const std::string& sqliteConnStr) {
  return pg ? test_support::pg_conn_str() : sqliteConnStr + ";Timeout=60000";
}
// A connection of c on server handle srv; 0 (and a failure) when refused.
inline handle_t ConnectTo(AgentClient& c, handle_t srv, const std::string& connStr) {
  handle_t h = 0;
  std::string fail;
  EXPECT_EQ(c.Connect(srv, nullptr, connStr.c_str(), &h, &fail), ER_SUCCESS) << fail;
  return h;
}
// A server hold and a connection of its own (with the agent name asked).
inline handle_t OpenSession(AgentClient& c, const std::string& connStr) {
  handle_t s = c.Server();
  c.AgentName(s);
  return ConnectTo(c, s, connStr);
}
// A query on another thread, bounded; its rows, or nothing when the agent did
// not answer (the test has then failed).
inline Rows AskBounded(AgentProcess* agent, AgentClient& c, handle_t conn, const std::string& sql,
                       const std::string& what) {
  BoundedCall<Rows> q(agent, [&] { return c.Query(conn, sql); });
  return q.Await(what) ? q.Get() : Rows{};
}

}  // namespace agent_test
