// Lock annotations for clang's thread-safety analysis (-Wthread-safety), and the lock types
// that carry them. libstdc++'s mutexes are not annotated, so the annotated locks of the agent
// and of the driver manager are the wrappers below; under g++ the macros are empty and the
// wrappers cost nothing. Header-only and using nothing of ours, it sits with the public
// headers, so every folder may include it, the driver manager's too. scripts/thread_safety.py
// builds src/ with clang and the analysis as errors.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define THREAD_ANNOTATION_ATTRIBUTE__(x) __attribute__((x))
#else
#define THREAD_ANNOTATION_ATTRIBUTE__(x)
#endif

// On a type: objects of it are locks ("mutex") the analysis tracks.
#define CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE__(capability(x))
// On a type: an RAII object that holds a lock from its constructor to its destructor.
#define SCOPED_CAPABILITY THREAD_ANNOTATION_ATTRIBUTE__(scoped_lockable)
// On a field or global: read and written only with the lock held.
#define GUARDED_BY(x) THREAD_ANNOTATION_ATTRIBUTE__(guarded_by(x))
// On a pointer: what it points to is read and written only with the lock held.
#define PT_GUARDED_BY(x) THREAD_ANNOTATION_ATTRIBUTE__(pt_guarded_by(x))
// On a lock: the order in which locks are taken (checked with -Wthread-safety-beta).
#define ACQUIRED_BEFORE(...) THREAD_ANNOTATION_ATTRIBUTE__(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) THREAD_ANNOTATION_ATTRIBUTE__(acquired_after(__VA_ARGS__))
// On a function: the caller holds the lock (exclusively or shared).
#define REQUIRES(...) THREAD_ANNOTATION_ATTRIBUTE__(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) THREAD_ANNOTATION_ATTRIBUTE__(requires_shared_capability(__VA_ARGS__))
// On a function: it takes the lock and returns holding it / it releases a lock the caller held.
#define ACQUIRE(...) THREAD_ANNOTATION_ATTRIBUTE__(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION_ATTRIBUTE__(release_capability(__VA_ARGS__))
// On a function: it takes the lock when it returns the given value.
#define TRY_ACQUIRE(...) THREAD_ANNOTATION_ATTRIBUTE__(try_acquire_capability(__VA_ARGS__))
// On a function: the caller must not hold the lock (the function takes it).
#define EXCLUDES(...) THREAD_ANNOTATION_ATTRIBUTE__(locks_excluded(__VA_ARGS__))
// On a function: it checks, without taking it, that the lock is held.
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE__(assert_capability(x))
// On a function: it returns a reference to the given lock.
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE__(lock_returned(x))
// On a function whose locking the analysis cannot follow; say why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION_ATTRIBUTE__(no_thread_safety_analysis)

namespace vyr {

// std::mutex, std::timed_mutex and std::recursive_mutex as locks the analysis knows. Each keeps
// the standard names (lock, unlock, try_lock, try_lock_for), so std::unique_lock and
// std::condition_variable_any work on them where the analysis need not follow. Each records the
// thread that holds it, so that AssertHeld checks at run time too in the builds with asserts (the
// test builds), where the analysis is switched off or cannot follow the lock.
template <typename Std>
class CAPABILITY("mutex") BasicMutex {
 public:
  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() ACQUIRE() {
    mu_.lock();
    Took();
  }
  void unlock() RELEASE() {
    Leaving();
    mu_.unlock();
  }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock() && Took(); }
  template <typename Rep, typename Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& d) TRY_ACQUIRE(true) {
    return mu_.try_lock_for(d) && Took();
  }
  // The calling thread holds the lock: told to the analysis, and checked when the build has
  // asserts.
  void AssertHeld() ASSERT_CAPABILITY(this) {
#ifndef NDEBUG
    assert(pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self()));
#endif
  }

 private:
  // Recorded in every build, so that objects built with and without asserts agree on what the
  // lock does.
  bool Took() {
    owner_.store(pthread_self(), std::memory_order_relaxed);
    ++depth_;
    return true;
  }
  void Leaving() {
    AssertHeld();
    if (--depth_ == 0) owner_.store(pthread_t(), std::memory_order_relaxed);
  }
  // Read by any thread (AssertHeld); written by the holder only.
  std::atomic<pthread_t> owner_{};
  unsigned depth_ = 0;  // the holder's nesting (a recursive lock's)
  Std mu_;
};

using Mutex = BasicMutex<std::mutex>;
using TimedMutex = BasicMutex<std::timed_mutex>;
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds a lock for its scope.
template <typename M>
class SCOPED_CAPABILITY BasicLock {
 public:
  explicit BasicLock(M& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~BasicLock() RELEASE() { mu_.unlock(); }
  BasicLock(const BasicLock&) = delete;
  BasicLock& operator=(const BasicLock&) = delete;

 private:
  M& mu_;
};

using MutexLock = BasicLock<Mutex>;
using RecursiveMutexLock = BasicLock<RecursiveMutex>;

// A pthread mutex of a record that is plain memory (made by calloc, cleared by memset, set up and
// torn down by pthread_mutex_init and pthread_mutex_destroy), under a type the analysis knows as a
// lock, so that it can carry GUARDED_BY and the lock order.
typedef pthread_mutex_t PthreadMutex CAPABILITY("mutex");

// Take and let go of a PthreadMutex where the analysis sees it: the pthread functions carry no
// annotations, so a lock taken with them directly is never seen held (no GUARDED_BY and no
// lock order is checked against it). Their bodies are the one place the analysis cannot follow.
inline void PthreadLock(PthreadMutex& mu) ACQUIRE(mu) NO_THREAD_SAFETY_ANALYSIS { pthread_mutex_lock(&mu); }
inline void PthreadUnlock(PthreadMutex& mu) RELEASE(mu) NO_THREAD_SAFETY_ANALYSIS {
  pthread_mutex_unlock(&mu);
}
// Waits on cv, which mu goes with; mu is held on entry and on return.
inline void PthreadAwait(pthread_cond_t& cv, PthreadMutex& mu) REQUIRES(mu) { pthread_cond_wait(&cv, &mu); }

// Waits on a condition variable with the lock held on entry and on return.
template <typename Pred>
void AwaitLocked(std::condition_variable_any& cv, Mutex& mu, Pred pred) REQUIRES(mu) {
  cv.wait(mu, pred);
}
template <typename Rep, typename Period, typename Pred>
bool AwaitLockedFor(std::condition_variable_any& cv, Mutex& mu, const std::chrono::duration<Rep, Period>& d,
                    Pred pred) REQUIRES(mu) {
  return cv.wait_for(mu, d, pred);
}

}  // namespace vyr
