// The program's own setlocale (src/server/locale_guard.cpp), linked into this test program and
// exported from it with the program's list of exports, so that a library loaded with dlopen binds
// to it as the drivers the agent loads do. A library of the test's own (locale_probe.cpp) stands
// for the PostgreSQL driver, which sets LC_CTYPE as it connects and reads the name answered.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Names the C library always has; "C.UTF-8" is a name it allocates, and frees when it is replaced.
constexpr const char* kUtf8 = "C.UTF-8";
constexpr const char* kPlain = "C";

using SetlocaleFn = char* (*)(int, const char*);
using ConnectFn = bool (*)(const char*);

// An entry of the probe library, which stays loaded, as a driver does.
template <typename Fn>
Fn probe_entry(const char* name) {
  void* lib = dlopen(LOCALE_PROBE, RTLD_NOW | RTLD_LOCAL);
  return lib == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(lib, name));
}

// The probe's calls bind to the program's setlocale, not the C library's: both answer the same
// kept copy of a name, whichever of them set it.
TEST(LocaleGuard, DriversCallTheProgramsSetlocale) {
  auto driver_setlocale = probe_entry<SetlocaleFn>("locale_probe_setlocale");
  ASSERT_NE(driver_setlocale, nullptr) << dlerror();

  char* ours = setlocale(LC_CTYPE, kUtf8);
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(driver_setlocale(LC_CTYPE, nullptr), ours);
  EXPECT_EQ(driver_setlocale(LC_CTYPE, kUtf8), ours);

  char* theirs = driver_setlocale(LC_CTYPE, kPlain);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(setlocale(LC_CTYPE, nullptr), theirs);
}

// The name answered is the kept copy, not the C library's own, which a later call replacing it
// frees: it reads the same after other locales are set and after fresh blocks of its size, where
// an allocator puts a freed block first, are written over (under AddressSanitizer a read of freed
// memory fails the test as it happens).
TEST(LocaleGuard, AnsweredNameOutlivesLaterCalls) {
  const char* answered = setlocale(LC_CTYPE, kUtf8);
  ASSERT_NE(answered, nullptr);
  ASSERT_STREQ(answered, kUtf8);

  ASSERT_NE(setlocale(LC_CTYPE, kPlain), nullptr);
  ASSERT_NE(setlocale(LC_ALL, kPlain), nullptr);
  const size_t size = std::strlen(kUtf8) + 1;
  std::vector<char*> blocks;
  for (int i = 0; i < 64; i++) {
    char* b = static_cast<char*>(std::malloc(size));
    ASSERT_NE(b, nullptr);
    std::memset(b, 'x', size - 1);
    b[size - 1] = '\0';
    blocks.push_back(b);
  }
  EXPECT_STREQ(answered, kUtf8);
  // Asked again, the same copy.
  EXPECT_EQ(setlocale(LC_CTYPE, kUtf8), answered);
  EXPECT_EQ(setlocale(LC_CTYPE, nullptr), answered);
  for (char* b : blocks) std::free(b);
}

// Children forked while the driver's threads keep calling setlocale each answer their own call and
// exit: a fork leaves the program's lock free in the child. A child not ended 10 s after the last
// fork hangs (the bound of a hang, not a measure of speed) and is killed.
TEST(LocaleGuard, ForkedChildrenAnswerWhileDriverThreadsCall) {
  auto connect = probe_entry<ConnectFn>("locale_probe_connect");
  ASSERT_NE(connect, nullptr) << dlerror();

  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::atomic<long> misread{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (long i = t; !stop.load(); i++) {
        if (!connect(i % 2 == 0 ? kUtf8 : kPlain)) misread++;
        calls++;
      }
    });
  }

  constexpr int kChildren = 40;
  std::vector<pid_t> children;
  bool stalled = false;
  for (int c = 0; c < kChildren; c++) {
    // The threads go on between forks (on one core too), so each fork meets them elsewhere in
    // their calls, most often inside one.
    const long seen = calls.load();
    const auto until = Clock::now() + 10s;
    while (calls.load() < seen + 2 && !stalled) {
      std::this_thread::sleep_for(1ms);
      stalled = Clock::now() > until;
    }
    if (stalled) break;
    pid_t pid = fork();
    if (pid == 0) {
      // Nothing but setlocale here: another thread may have held a lock of the allocator (under
      // AddressSanitizer) as the child was made. The name is a kept one: no allocation.
      const char* name = setlocale(LC_CTYPE, nullptr);
      bool known = name != nullptr && (std::strcmp(name, kUtf8) == 0 || std::strcmp(name, kPlain) == 0);
      _exit(known ? 0 : 3);
    }
    if (pid < 0) break;
    children.push_back(pid);
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_FALSE(stalled) << "the driver's threads made no call for 10 s";
  EXPECT_EQ(children.size(), static_cast<size_t>(kChildren)) << "fork failed";

  int answered = 0, wrong = 0, hung = 0;
  std::vector<pid_t> left = children;
  const auto deadline = Clock::now() + 10s;
  while (!left.empty()) {
    for (auto it = left.begin(); it != left.end();) {
      int status = 0;
      pid_t r = waitpid(*it, &status, WNOHANG);
      if (r == 0) {
        ++it;
        continue;
      }
      if (r == *it && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        answered++;
      } else {
        wrong++;
      }
      it = left.erase(it);
    }
    if (left.empty()) break;
    if (Clock::now() > deadline) {
      for (pid_t p : left) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
        hung++;
      }
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(hung, 0) << "children hung at their setlocale";
  EXPECT_EQ(wrong, 0) << "children answered no name they could have, or died";
  EXPECT_EQ(answered, static_cast<int>(children.size()));
  EXPECT_EQ(misread.load(), 0) << "names answered to the driver's threads read otherwise than asked";
}

}  // namespace
