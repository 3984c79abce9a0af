// Sessions: the calls on one data-source connection's handles (the connection
// record, its cursors and the connections the cursor engine opens for them) run
// one at a time, while calls on different connections run at once, each in the
// thread of the TCP stream that sent it. A session is that group of records, with
// the lock its calls hold and the driver statement one of them waits on. (A
// client's open of the server record is a server hold, not a session.)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "model/types.h"
#include "sql.h"

struct Session;

// A client's call, counted while it runs. None is admitted once the agent
// ends (SessionsStopAdmitting): each is then answered with an error.
class AdmittedCall {
 public:
  AdmittedCall();
  ~AdmittedCall();
  AdmittedCall(const AdmittedCall&) = delete;
  AdmittedCall& operator=(const AdmittedCall&) = delete;
  bool admitted() const { return ok_; }

 private:
  // The work of the constructor and destructor, where clang's analysis sees it.
  static bool Begin();
  static void End();

  bool ok_ = false;
};

// The agent ends: no call is admitted from here on, and admitted calls that
// wait for a session give up.
void SessionsStopAdmitting();
bool SessionsEnding();
// Waits until no admitted call runs, at most until `until`; true when none does.
bool SessionsIdleBy(std::chrono::steady_clock::time_point until);

// Holds the session of a connection or cursor handle for the calling thread
// while it lives: nothing for other handles, for handles that name no record,
// or when this thread holds that session already. waitMs < 0 waits as long as
// the session's running call takes (an admitted call gives up when the agent
// ends); otherwise held() is false when the session stayed busy that long.
// The outermost one of a thread also releases the sessions its calls made
// (see SessionPublish).
class SessionCall {
 public:
  explicit SessionCall(handle_t subject, long waitMs = -1);
  ~SessionCall();
  SessionCall(const SessionCall&) = delete;
  SessionCall& operator=(const SessionCall&) = delete;
  bool held() const { return ok_; }
  // The session held by this object; null when it holds none.
  Session* session() const { return s_.get(); }
  const std::shared_ptr<Session>& shared() const { return s_; }
  // Which of the session's calls this is (see SessionCancelCall); 0 when none is held.
  uint64_t serial() const { return serial_; }

 private:
  // The work of the constructor and destructor, where clang's analysis sees it.
  bool Begin(handle_t subject, long waitMs);
  void End();

  std::shared_ptr<Session> s_;
  uint64_t serial_ = 0;
  bool ok_ = true;
};

// Marks the driver statement the calling thread's session waits on for the
// scope, so that SessionCancel can cancel it. A no-op outside a session.
class DriverWait {
 public:
  explicit DriverWait(SQLHSTMT hStmt);
  ~DriverWait();
  DriverWait(const DriverWait&) = delete;
  DriverWait& operator=(const DriverWait&) = delete;

 private:
  // Marks hStmt as the statement waited on (SQL_NULL_HSTMT: none), where clang's analysis sees it.
  void Mark(SQLHSTMT hStmt);

  Session* s_;
};

// A connection is about to be made outside any session this thread holds (a
// client's connect): a new session is made for it and held by this thread
// until its outermost SessionCall ends.
void SessionClaimNew();
// A connection record was registered: it joins the session this thread holds
// (a connection the engine opens for a client's cursor) or the one it claimed;
// else it starts a session of its own.
void SessionPublish(handle_t hConnect);
// The connection record is gone: its session forgets it (and is freed with
// its last connection).
void SessionForget(handle_t hConnect);
// Cancels the driver call the session is waiting on, if any.
void SessionCancel(Session* s);
// The same, only while the call `serial` (SessionCall::serial) still holds the session:
// for a canceller that decided on a call it no longer has a hold on.
void SessionCancelCall(Session* s, uint64_t serial);
// Holds the session of a handle for a clean-up that must not wait without
// bound: waits in steps, cancelling the session's driver call after each, at
// most waitMs in all; held() is false when it stayed busy.
class SessionCleanup {
 public:
  SessionCleanup(handle_t subject, long waitMs);
  bool held() const { return call_ && call_->held(); }

 private:
  std::unique_ptr<SessionCall> call_;
};
// Cancels every session's waiting driver call, several at once (a cancel may
// take a round trip to the database server).
void SessionCancelAll();
// Runs work(i) for every i below n on up to `threads` threads at once, this
// one among them (alone when no thread can be started); returns when all ran.
void ForEachInParallel(size_t n, unsigned threads, const std::function<void(size_t)>& work);
// The session a connection handle belongs to, shared; null for none.
std::shared_ptr<Session> SessionOf(handle_t hConnect);
// The session of a connection or cursor handle, as SessionCall finds it; null
// for none.
std::shared_ptr<Session> SessionOfRecord(handle_t subject);
// A record of a client that is gone, whose session another call keeps busy:
// `end` runs inside session s, in the thread of the call that holds it, as soon
// as that call lets it go; here and now when s is free. An end left on a
// session that is freed first (its last connection ended) never runs.
void SessionEndWhenFree(const std::shared_ptr<Session>& s, std::function<void()> end);
