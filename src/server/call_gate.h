// The gate every service procedure passes: the call holds its session (the
// records of the connection whose handle it names) while it runs, and while it
// runs on a TCP stream, a peer that resets the stream has the driver call it waits
// on cancelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

#include "backend/backend.h"
#include "backend/sessions.h"
#include "model/errcode.h"
#include "rpc/svc.h"
#include "thread_annotations.h"

// The handle a call's arguments name: the first of handle, hStmt, hConn; 0 for none.
template <typename A>
handle_t call_subject(const A* a) {
  if constexpr (std::is_same_v<A, handle_t>)
    return *a;
  else if constexpr (requires { a->handle; })
    return a->handle;
  else if constexpr (requires { a->hStmt; })
    return a->hStmt;
  else if constexpr (requires { a->hConn; })
    return a->hConn;
  else
    return 0;
}

// How long a call served by the loop thread (a datagram) waits for a session
// another thread's call holds, before it is answered "connection in use".
constexpr long kLoopSessionWaitMs = 2000;

// A call running on a TCP stream, watched for the peer going away (a reset,
// which shuts the stream both ways), never taking a peer that only
// shut its sending side, and still reads the reply, for gone.
// Guards the running calls (call_gate.cpp) and each one's cancelled flag. Its
// order is declared here, on its first declaration: the analysis reads the
// order of a lock from there alone.
extern vyr::Mutex g_watchMu ACQUIRED_AFTER(g_serverMu);

class WatchedCall {
 public:
  WatchedCall(const SVCXPRT* x, const SessionCall& call);
  ~WatchedCall();
  WatchedCall(const WatchedCall&) = delete;
  WatchedCall& operator=(const WatchedCall&) = delete;

 private:
  // The work of the constructor and destructor, where clang's analysis sees it:
  // the call joins the running calls, and leaves them.
  void Begin();
  void End();

  int fd_ = -1;
  std::shared_ptr<Session> s_;
  uint64_t serial_ = 0;
  bool cancelled_ GUARDED_BY(g_watchMu) = false;
  friend void call_watch_pass();
};

// Starts the watcher thread (one pass every 200 ms) unless it runs; false
// when no thread can be had, which is logged once: calls are then served
// unwatched, and a later watched call tries again. The agent starts it before
// it serves, where threads are still to be had; it has every signal blocked.
bool call_watch_start();

// One pass of the watcher over the running calls.
void call_watch_pass();

// A result record begins with its error code, a 4-byte integer: the code itself, or the first
// field of a plain record (its name is one of the few the records use).
template <typename R>
constexpr bool code_first() {
  if constexpr (std::is_integral_v<R> || std::is_enum_v<R>)
    return sizeof(R) == sizeof(sgn32);
  else if constexpr (!std::is_standard_layout_v<R> || !std::is_trivially_copyable_v<R>)
    return false;
  else if constexpr (requires { R::error; })
    return offsetof(R, error) == 0 && sizeof(R::error) == sizeof(sgn32);
  else if constexpr (requires { R::batchError; })
    return offsetof(R, batchError) == 0 && sizeof(R::batchError) == sizeof(sgn32);
  else if constexpr (requires { R::xarc; })
    return offsetof(R, xarc) == 0 && sizeof(R::xarc) == sizeof(sgn32);
  else
    return false;
}

template <typename A, typename R, void (*F)(svc_req*, A*, R*)>
void gated_service(svc_req* rq, void* argp, void* res) {
  A* a = static_cast<A*>(argp);
  const SVCXPRT* x = rq ? rq->rq_xprt : nullptr;
  const bool ownThread = x && x->xp_kind == XPRT_CONNECTION;
  // Every result record begins with its error code. Once the agent ends, no
  // call starts: a client that retries what was refused finds its TCP stream
  // closed after the reply instead of keeping the agent busy refusing.
  AdmittedCall admitted;
  std::optional<SessionCall> call;
  if (admitted.admitted()) call.emplace(call_subject(a), ownThread ? -1 : kLoopSessionWaitMs);
  if (!call || !call->held()) {
    const bool ending = SessionsEnding();
    if (ending && ownThread) VYRRPC_svc_control(rq->rq_xprt, VYRRPC_SVCCTL_CLOSE_AFTER_REPLY, nullptr);
    sgn32 err = ending ? ER_ABORTED : ER_CONN_IN_USE;
    static_assert(code_first<R>(), "the refusal writes the code over the start of the record");
    std::memcpy(res, &err, sizeof err);
    return;
  }
  if (ownThread && call->session()) {
    WatchedCall watch(x, *call);
    F(rq, a, static_cast<R*>(res));
  } else {
    F(rq, a, static_cast<R*>(res));
  }
}
