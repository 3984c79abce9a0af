// Sessions (sessions.h). Lock order: a session's lock, the registry lock (held
// for a look-up only), a session's busy lock (held for a cancel, and the
// driver's SQLCancel, with the driver manager's locks, runs under it).
#include "backend/sessions.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "backend/backend.h"
#include "util/thread.h"
#include "thread_annotations.h"

namespace {
vyr::Mutex g_regMu;  // the session registry's lock (below)
}  // namespace

// A session's lock is held from a call's start to its end, across functions,
// where the analysis cannot follow it. It sees the lock taken (LockSession,
// SessionClaimNew) and let go (LetGo, SessionCall::End, SessionForget); in
// between the lock is the call's: HeldByCall tells the analysis so where it is
// taken, and AssertHeld where it is let go. The busy lock is taken and dropped
// in one scope.
struct Session {
  vyr::TimedMutex mu ACQUIRED_BEFORE(scrs_spl2);  // held by the thread whose call uses the session
  vyr::Mutex busyMu ACQUIRED_AFTER(g_regMu, mu);
  SQLHSTMT busy GUARDED_BY(busyMu) = SQL_NULL_HSTMT;
  // The calls that have held the session; the last one holds it now.
  uint64_t calls GUARDED_BY(busyMu) = 0;
  // Ends of a gone client's records, run by the thread that lets the session
  // go (SessionEndWhenFree).
  std::vector<std::function<void()>> ends GUARDED_BY(busyMu);
};

namespace {

// Never destroyed: a detached thread may still look a session up while the
// process exits.
std::unordered_map<handle_t, std::shared_ptr<Session>>& g_sessions GUARDED_BY(g_regMu) =
    *new std::unordered_map<handle_t, std::shared_ptr<Session>>;

// The context of the call this thread serves, carried from the gate down to
// the backend's record functions, past the driver operation table, which has
// no parameter for it. One per thread; only this file reads or writes it,
// through these entry points:
//   gated_service (server/call_gate.h): AdmittedCall sets `admitted`;
//     SessionCall pushes `held` and counts `depth`;
//   the dropped stream's clean-up (server/serve.cpp) and the shutdown
//     (handle_records.cpp): SessionCleanup, SessionCall, SessionEndWhenFree;
//   ODBC_Connect and DestroyConnection (handle_records.cpp): SessionClaimNew,
//     SessionPublish and SessionForget read `held` and change `claimed`;
//   the driver calls that wait (statement_execute.cpp, fetch.cpp,
//     out_params.cpp): DriverWait reads the innermost of `held`.
struct CallContext {
  // Sessions held, innermost last: pushed by SessionCall (and
  // SessionEndWhenFree), popped by LetGo. DriverWait marks the innermost busy;
  // SessionPublish adds a new connection record to it.
  std::vector<Session*> held;
  // Sessions made by this call's connects (SessionClaimNew), held until the
  // outermost SessionCall ends; SessionPublish and SessionForget use them.
  std::vector<std::shared_ptr<Session>> claimed;
  // SessionCall objects alive on this thread; the outermost releases `claimed`.
  int depth = 0;
  // Set while an AdmittedCall lives: such a call waits for a busy session
  // only until the agent ends.
  bool admitted = false;
};
thread_local CallContext t_call;

// Admitted calls running, and whether the agent ends. A leaf lock.
vyr::Mutex g_callsMu;
std::condition_variable_any g_callsIdle;
unsigned g_calls GUARDED_BY(g_callsMu) = 0;
std::atomic<bool> g_ending{false};

// How long an admitted call waits for its session at a time before it looks
// whether the agent ends.
constexpr auto kEndingCheck = std::chrono::milliseconds(100);

bool holds(const Session* s) {
  return std::find(t_call.held.begin(), t_call.held.end(), s) != t_call.held.end() ||
         std::any_of(t_call.claimed.begin(), t_call.claimed.end(),
                     [s](const auto& c) { return c.get() == s; });
}

int ConnectOfCursor(void* datum, void* ctx) {
  const _Cursor* pc = static_cast<const _Cursor*>(datum);
  *static_cast<handle_t*>(ctx) = pc->pConnect ? pc->pConnect->hConnect : 0;
  return 1;
}

int Usable(void*, void*) { return 1; }

// The connection a handle belongs to; 0 for any other handle and for a handle
// of a record the caller may not use.
handle_t ConnectionOf(handle_t h) {
  switch (h >> 16) {
    case HANDLE_MAGIC_CONNECT:
      // Checked as the operation will check it: a handle of another host's
      // record belongs to no session, and its call is answered without a wait.
      return HandleVisit(&conHandles, h, Usable, nullptr) ? h : 0;
    case HANDLE_MAGIC_CURSOR: {
      handle_t hc = 0;
      HandleVisit(&crsHandles, h, ConnectOfCursor, &hc);
      return hc;
    }
    default:
      return 0;
  }
}

// Takes a session's lock: as long as the session's running call takes when
// waitMs < 0 (an admitted call gives up when the agent ends), otherwise at most
// waitMs. False when it is not taken.
bool LockSession(Session& s, long waitMs) TRY_ACQUIRE(true, s.mu) {
  if (waitMs >= 0) return s.mu.try_lock_for(std::chrono::milliseconds(waitMs));
  if (!t_call.admitted) {
    s.mu.lock();
    return true;
  }
  // A call of a client waits as long as the session's call takes, unless the
  // agent ends meanwhile.
  while (!s.mu.try_lock_for(kEndingCheck))
    if (g_ending) return false;
  return true;
}

// The session's lock, taken by this thread, stays held when the function that
// took it returns: the call keeps it (t_call) until it lets it go. The analysis,
// which follows a lock within one function only, is told that it leaves it here;
// where the call lets it go, AssertHeld tells it that the lock is held.
void HeldByCall([[maybe_unused]] Session& s) RELEASE(s.mu) NO_THREAD_SAFETY_ANALYSIS {}

// Lets go of a session this thread holds (innermost in t_call.held). The ends left
// on it run first, still inside it; the session's lock is let go under the
// busy lock, so that an end left after the last look finds the session free.
void LetGo(Session& s) RELEASE(s.mu) {
  for (;;) {
    std::vector<std::function<void()>> ends;
    {
      vyr::MutexLock lock(s.busyMu);
      if (s.ends.empty()) {
        auto held = std::find(t_call.held.begin(), t_call.held.end(), &s);
        assert(held != t_call.held.end());
        t_call.held.erase(held);
        s.mu.unlock();
        return;
      }
      ends.swap(s.ends);
    }
    for (auto& end : ends) end();
  }
}

}  // namespace

std::shared_ptr<Session> SessionOf(handle_t hConnect) {
  vyr::MutexLock lock(g_regMu);
  auto it = g_sessions.find(hConnect);
  return it == g_sessions.end() ? nullptr : it->second;
}

AdmittedCall::AdmittedCall() : ok_(Begin()) {}

AdmittedCall::~AdmittedCall() {
  if (ok_) End();
}

bool AdmittedCall::Begin() {
  vyr::MutexLock lock(g_callsMu);
  if (g_ending) return false;
  g_calls++;
  t_call.admitted = true;
  return true;
}

void AdmittedCall::End() {
  t_call.admitted = false;
  vyr::MutexLock lock(g_callsMu);
  if (--g_calls == 0) g_callsIdle.notify_all();
}

void SessionsStopAdmitting() {
  vyr::MutexLock lock(g_callsMu);
  g_ending = true;
}

bool SessionsEnding() { return g_ending; }

bool SessionsIdleBy(std::chrono::steady_clock::time_point until) {
  vyr::MutexLock lock(g_callsMu);
  return vyr::AwaitLockedFor(g_callsIdle, g_callsMu, until - std::chrono::steady_clock::now(),
                             []() REQUIRES(g_callsMu) { return g_calls == 0; });
}

SessionCall::SessionCall(handle_t subject, long waitMs) { ok_ = Begin(subject, waitMs); }

SessionCall::~SessionCall() { End(); }

bool SessionCall::Begin(handle_t subject, long waitMs) {
  ++t_call.depth;
  for (;;) {
    handle_t hc = ConnectionOf(subject);
    std::shared_ptr<Session> s = hc ? SessionOf(hc) : nullptr;
    if (!s || holds(s.get())) return true;
    if (!LockSession(*s, waitMs)) return false;
    // While this thread waited, the connection may have ended and its handle
    // gone to another one with a session of its own.
    handle_t again = ConnectionOf(subject);
    if (again == hc && SessionOf(hc) == s) {
      t_call.held.push_back(s.get());
      {
        vyr::MutexLock busy(s->busyMu);
        serial_ = ++s->calls;
      }
      HeldByCall(*s);
      s_ = std::move(s);
      return true;
    }
    s->mu.unlock();
  }
}

void SessionCall::End() {
  if (s_) {
    s_->mu.AssertHeld();
    LetGo(*s_);
  }
  if (--t_call.depth == 0) {
    for (auto& c : t_call.claimed) {
      c->mu.AssertHeld();
      c->mu.unlock();
    }
    t_call.claimed.clear();
  }
}

DriverWait::DriverWait(SQLHSTMT hStmt) : s_(t_call.held.empty() ? nullptr : t_call.held.back()) {
  Mark(hStmt);
}

DriverWait::~DriverWait() { Mark(SQL_NULL_HSTMT); }

void DriverWait::Mark(SQLHSTMT hStmt) {
  if (!s_) return;
  vyr::MutexLock lock(s_->busyMu);
  s_->busy = hStmt;
}

void SessionClaimNew() {
  if (!t_call.held.empty() || t_call.depth == 0) return;
  auto s = std::make_shared<Session>();
  // Held until the call that made it ends: nobody else may use the record
  // before it is complete.
  s->mu.lock();
  HeldByCall(*s);
  t_call.claimed.push_back(std::move(s));
}

void SessionPublish(handle_t hConnect) {
  vyr::MutexLock lock(g_regMu);
  std::shared_ptr<Session> s;
  if (!t_call.held.empty()) {
    for (auto& entry : g_sessions)
      if (entry.second.get() == t_call.held.back()) {
        s = entry.second;
        break;
      }
  } else if (!t_call.claimed.empty()) {
    s = t_call.claimed.back();
  }
  g_sessions[hConnect] = s ? std::move(s) : std::make_shared<Session>();
}

void SessionForget(handle_t hConnect) {
  std::shared_ptr<Session> gone;
  {
    vyr::MutexLock lock(g_regMu);
    auto it = g_sessions.find(hConnect);
    if (it == g_sessions.end()) return;
    gone = std::move(it->second);
    g_sessions.erase(it);
  }
  // A session this thread made and still holds is let go with its last record.
  if (gone.use_count() == 2) {
    auto c = std::find(t_call.claimed.begin(), t_call.claimed.end(), gone);
    if (c != t_call.claimed.end()) {
      // Its owners are the registry's copy and this thread's claim, which holds its lock.
      assert(c->get() == gone.get() && gone.use_count() == 2);
      gone->mu.AssertHeld();
      gone->mu.unlock();
      t_call.claimed.erase(c);
    }
  }
}

void SessionCancel(Session* s) {
  if (!s) return;
  vyr::MutexLock lock(s->busyMu);
  if (s->busy) SQLCancel(s->busy);
}

void SessionCancelCall(Session* s, uint64_t serial) {
  if (!s) return;
  // The busy lock keeps the statement alive: the call cannot leave its driver
  // wait while the cancel runs. SQLCancel waits only until the running call is
  // inside a serialised driver or has ended, neither of which needs this lock.
  vyr::MutexLock lock(s->busyMu);
  if (s->calls == serial && s->busy) SQLCancel(s->busy);
}

SessionCleanup::SessionCleanup(handle_t subject, long waitMs) {
  constexpr long kStepMs = 200;
  for (long waited = 0;; waited += kStepMs) {
    call_ = std::make_unique<SessionCall>(subject, std::min(kStepMs, std::max(0L, waitMs - waited)));
    if (call_->held() || waited >= waitMs) return;
    call_.reset();
    handle_t hc = ConnectionOf(subject);
    std::shared_ptr<Session> s = hc ? SessionOf(hc) : nullptr;
    SessionCancel(s.get());
  }
}

std::shared_ptr<Session> SessionOfRecord(handle_t subject) {
  handle_t hc = ConnectionOf(subject);
  return hc ? SessionOf(hc) : nullptr;
}

void SessionEndWhenFree(const std::shared_ptr<Session>& s, std::function<void()> end) {
  if (!s) return;
  {
    vyr::MutexLock lock(s->busyMu);
    s->ends.push_back(std::move(end));
  }
  // The call that held it may have let it go before the end was left: then
  // nobody else runs it. Taken here when free, the session runs its ends as
  // this thread lets go; when another call holds it, that call runs them.
  if (holds(s.get()) || !s->mu.try_lock()) return;
  t_call.held.push_back(s.get());
  LetGo(*s);
}

namespace {

// Every session once (several connections may share one), kept alive for the caller.
std::vector<std::shared_ptr<Session>> AllSessions() {
  std::vector<std::shared_ptr<Session>> all;
  {
    vyr::MutexLock lock(g_regMu);
    for (auto& entry : g_sessions) all.push_back(entry.second);
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

}  // namespace

void ForEachInParallel(size_t n, unsigned threads, const std::function<void(size_t)>& work) {
  struct Shared {
    std::atomic<size_t> next{0};
    size_t n;
    const std::function<void(size_t)>* work;
    vyr::Mutex mu;  // a leaf
    std::condition_variable_any cv;
    unsigned helpers GUARDED_BY(mu) = 0;
    void Run() {
      for (size_t i; (i = next++) < n;) (*work)(i);
    }
  } sh;
  sh.n = n;
  sh.work = &work;
  const unsigned extra = unsigned(std::min<size_t>(threads > 0 ? threads - 1 : 0, n > 0 ? n - 1 : 0));
  for (unsigned t = 0; t < extra; t++) {
    {
      vyr::MutexLock lock(sh.mu);
      sh.helpers++;
    }
    auto helper = [](void* arg) {
      Shared* p = static_cast<Shared*>(arg);
      p->Run();
      vyr::MutexLock lock(p->mu);
      if (--p->helpers == 0) p->cv.notify_all();
      return 0;
    };
    if (!VYR_thread_create(helper, 0, &sh)) {
      vyr::MutexLock lock(sh.mu);
      sh.helpers--;
      break;
    }
  }
  sh.Run();
  vyr::MutexLock lock(sh.mu);
  vyr::AwaitLocked(sh.cv, sh.mu, [&sh]() REQUIRES(sh.mu) { return sh.helpers == 0; });
}

void SessionCancelAll() {
  std::vector<std::shared_ptr<Session>> busy;
  for (auto& s : AllSessions()) {
    vyr::MutexLock lock(s->busyMu);
    if (s->busy) busy.push_back(s);
  }
  ForEachInParallel(busy.size(), 8, [&busy](size_t i) { SessionCancel(busy[i].get()); });
}
