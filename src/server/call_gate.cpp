// The watcher of running calls (call_gate.h): a thread that polls the sockets
// of the calls now running and cancels the driver call of one whose client is
// gone, so that its thread comes back and ends what the client left.
#include "server/call_gate.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "backend/backend.h"
#include "util/log.h"
#include "thread_annotations.h"

// Guards g_running and each entry's cancelled flag; held only to read or
// change them, never across a cancel or a wait. Ordered in call_gate.h.
vyr::Mutex g_watchMu;

namespace {

// Never destroyed: see watch_forever.
std::vector<WatchedCall*>& g_running GUARDED_BY(g_watchMu) = *new std::vector<WatchedCall*>;

vyr::Mutex g_startMu;  // guards starting the watcher and g_startFailed
std::atomic<bool> g_watching{false};
bool g_startFailed GUARDED_BY(g_startMu) = false;

// Runs until the process ends, through its exit handlers.
[[noreturn]] void watch_forever() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    call_watch_pass();
  }
}

// The peer can no longer take the reply: it reset the TCP stream, or it is
// shut both ways. A peer that only shut its sending side (poll's POLLRDHUP
// alone) still reads, and its call goes on.
bool peer_gone(short revents) { return (revents & (POLLHUP | POLLERR)) != 0; }

}  // namespace

bool call_watch_start() {
  if (g_watching.load(std::memory_order_acquire)) return true;
  vyr::MutexLock lock(g_startMu);
  if (g_watching.load(std::memory_order_relaxed)) return true;
  // The watcher takes no signal: they are the loop thread's.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    std::thread(watch_forever).detach();
    g_watching.store(true, std::memory_order_release);
  } catch (const std::system_error& e) {
    if (!g_startFailed)
      logit(LOG_ERR, nullptr, 0, "cannot start the call watcher (%s): calls are served unwatched", e.what());
    g_startFailed = true;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return g_watching.load(std::memory_order_relaxed);
}

WatchedCall::WatchedCall(const SVCXPRT* x, const SessionCall& call)
    : fd_(x->xp_sock), s_(call.shared()), serial_(call.serial()) {
  Begin();
}

WatchedCall::~WatchedCall() { End(); }

void WatchedCall::Begin() {
  if (!call_watch_start()) return;
  vyr::MutexLock lock(g_watchMu);
  g_running.push_back(this);
}

void WatchedCall::End() {
  vyr::MutexLock lock(g_watchMu);
  auto it = std::find(g_running.begin(), g_running.end(), this);
  if (it != g_running.end()) g_running.erase(it);
}

void call_watch_pass() {
  // The calls to cancel are picked under the lock and cancelled after it: a
  // driver's cancel may take its time, and calls come and go meanwhile.
  std::vector<std::pair<std::shared_ptr<Session>, uint64_t>> gone;
  {
    vyr::MutexLock lock(g_watchMu);
    if (g_running.empty()) return;
    std::vector<pollfd> fds;
    fds.reserve(g_running.size());
    for (const WatchedCall* c : g_running) fds.push_back(pollfd{c->fd_, 0, 0});
    if (poll(fds.data(), fds.size(), 0) <= 0) return;
    for (size_t i = 0; i < fds.size(); i++) {
      WatchedCall* c = g_running[i];
      if (c->cancelled_ || !peer_gone(fds[i].revents)) continue;
      c->cancelled_ = true;
      gone.emplace_back(c->s_, c->serial_);
    }
  }
  for (auto& [s, serial] : gone) {
    SessionCancelCall(s.get(), serial);
    logit(LOG_DEBUG, nullptr, 0, "a waiting call's client is gone: its driver call is cancelled");
  }
}
