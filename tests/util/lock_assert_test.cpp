// The annotated locks record the thread that holds them: AssertHeld checks it at run time in
// builds with asserts, where the analysis is switched off or cannot follow the lock.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "thread_annotations.h"

namespace {

#ifndef NDEBUG

// One scenario: the body to run, and whether AssertHeld (or the unlock) must end the process, in
// which case the body runs inside EXPECT_DEATH.
struct Case {
  const char* name;
  std::function<void()> run;
  bool dies;
};

TEST(LockAssert, AssertHeldChecksTheHolderThread) {
  // The threadsafe style re-runs the test binary in the child, which death tests need once threads
  // exist, as in the case that asserts from a second thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Case cases[] = {
      {"held",
       [] {
         vyr::Mutex mu;
         vyr::MutexLock lock(mu);
         mu.AssertHeld();
       },
       false},
      {"never taken",
       [] {
         vyr::Mutex mu;
         mu.AssertHeld();
       },
       true},
      {"let go",
       [] {
         vyr::Mutex mu;
         { vyr::MutexLock lock(mu); }
         mu.AssertHeld();
       },
       true},
      {"held by another thread",
       [] {
         vyr::Mutex mu;
         vyr::MutexLock lock(mu);
         // The lock stays with the calling thread, so only the check of the holder's identity can
         // fail here.
         std::thread([&mu] { mu.AssertHeld(); }).join();
       },
       true},
      {"recursive, still held once",
       [] {
         vyr::RecursiveMutex mu;
         vyr::RecursiveMutexLock outer(mu);
         { vyr::RecursiveMutexLock inner(mu); }
         // The inner release must not count as a full release while the outer lock still holds.
         mu.AssertHeld();
       },
       false},
      {"timed, taken with a wait",
       [] {
         vyr::TimedMutex mu;
         if (mu.try_lock_for(std::chrono::milliseconds(10))) {
           mu.AssertHeld();
           mu.unlock();
         }
       },
       false},
      {"let go by a thread that does not hold it",
       [] {
         vyr::Mutex mu;
         mu.unlock();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Output that names either AssertHeld or pthread_equal counts as the expected failure.
    if (c.dies)
      EXPECT_DEATH(c.run(), "AssertHeld|pthread_equal");
    else
      c.run();
  }
}

#endif

}  // namespace
