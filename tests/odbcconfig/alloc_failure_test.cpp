// Allocation failures in edits and writes: this program replaces strdup and
// operator new so that a chosen call fails, and checks that nothing is lost or
// reported as done.
#include "odbcconfig/config.h"
#include "odbcconfig/installer.h"
#include "fixtures/odbc_env/odbc_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/file.h>
#include <unistd.h>

namespace {

// 0: no failure; n > 0: the n-th strdup from now fails.
std::atomic<int> fail_countdown{0};
// The same for operator new, which throws then.
std::atomic<int> new_countdown{0};

void* allocate(std::size_t n) {
  if (new_countdown > 0 && --new_countdown == 0) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

void* allocate_or_null(std::size_t n) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// Every form that pairs with another of ours: what one allocates, another frees.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_or_null(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_or_null(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

extern "C" char* strdup(const char* s) {
  if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
  size_t n = std::strlen(s) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, s, n);
  return copy;
}

namespace {

using odbcconfig_test::read_text;
using odbcconfig_test::write_text;

// The descriptors this process has open.
size_t descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::atomic<bool> armed{false};

class OdbcAllocFailure : public odbcconfig_test::OdbcEnv {
 protected:
  void TearDown() override {
    fail_countdown = 0;
    new_countdown = 0;
    _zolandm_cfg_free(config_);
    OdbcEnv::TearDown();
  }
  zolandm_config* config_ = nullptr;
};

TEST_F(OdbcAllocFailure, FailedCopyKeepsTheOldValue) {
  write_text(user_ini_, "[A]\nk=old\n");
  ASSERT_EQ(_zolandm_cfg_open(&config_, user_ini_.c_str(), 0), 0);
  fail_countdown = 1;
  EXPECT_EQ(_zolandm_cfg_set(config_, "A", "k", "new"), -1);
  ASSERT_EQ(_zolandm_cfg_find(config_, "A", "k"), 0);
  EXPECT_STREQ(config_->value, "old");
}

TEST_F(OdbcAllocFailure, FailedInsertLeavesTheList) {
  write_text(user_ini_, "[A]\nk=v\n[B]\n");
  ASSERT_EQ(_zolandm_cfg_open(&config_, user_ini_.c_str(), 0), 0);
  for (int n : {1, 2}) {
    fail_countdown = n;  // the key's copy, then the value's
    EXPECT_EQ(_zolandm_cfg_set(config_, "A", "new", "x"), -1);
    EXPECT_EQ(config_->numEntries, 3u);
    fail_countdown = n;
    EXPECT_EQ(_zolandm_cfg_set(config_, "C", "new", "x"), -1);
    EXPECT_EQ(config_->numEntries, 3u);
  }
  fail_countdown = 2;
  EXPECT_EQ(_zolandm_cfg_append_entry(config_, "S", "i", "v", "c", 1), -1);
  EXPECT_EQ(config_->numEntries, 3u);
}

TEST_F(OdbcAllocFailure, WriteIsNotReportedAsDone) {
  write_text(user_ini_, "[A]\nk=old\n");
  ASSERT_TRUE(SQLSetConfigMode(ODBC_USER_DSN));  // one attempt, no retry in the system scope
  fail_countdown = 2;                            // the file name's copy, then the new value's
  EXPECT_FALSE(SQLWritePrivateProfileString("A", "k", "new", user_ini_.c_str()));
  EXPECT_EQ(_zolandm_inst_err_index, 0);
  EXPECT_EQ(_zolandm_inst_err_codes[0], ODBC_ERROR_OUT_OF_MEM);
  EXPECT_EQ(read_text(user_ini_), "[A]\nk=old\n");
}

// A file the write made for itself goes again when the edit fails.
TEST_F(OdbcAllocFailure, FailedEditRemovesTheFileTheWriteMade) {
  std::filesystem::remove(user_ini_);
  ASSERT_TRUE(SQLSetConfigMode(ODBC_USER_DSN));
  fail_countdown = 2;  // the file name's copy, then the section's
  EXPECT_FALSE(SQLWritePrivateProfileString("A", "k", "new", nullptr));
  EXPECT_EQ(_zolandm_inst_err_index, 0);
  EXPECT_EQ(_zolandm_inst_err_codes[0], ODBC_ERROR_OUT_OF_MEM);
  EXPECT_FALSE(std::filesystem::exists(user_ini_));
}

// A write that waits for another's lock and finds no memory for its wait
// answers FALSE with the out-of-memory error, the file as it was and nothing
// of the wait left open.
TEST_F(OdbcAllocFailure, NoMemoryForAWaitFailsTheWrite) {
  write_text(user_ini_, "[A]\nk=old\n");
  armed = false;
  size_t open_before = descriptors();
  int holder = open(user_ini_.c_str(), O_RDONLY | O_CLOEXEC);  // another writer's lock
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  // Armed before the first try for the lock: what allocates next is the wait.
  _zolandm_cfg_before_lock([](const char*) {
    if (!armed.exchange(true)) new_countdown = 1;
  });
  ASSERT_TRUE(SQLSetConfigMode(ODBC_USER_DSN));
  BOOL ok = SQLWritePrivateProfileString("A", "k", "new", nullptr);
  _zolandm_cfg_before_lock(nullptr);
  new_countdown = 0;
  close(holder);
  EXPECT_FALSE(ok);
  EXPECT_EQ(_zolandm_inst_err_index, 0);
  EXPECT_EQ(_zolandm_inst_err_codes[0], ODBC_ERROR_OUT_OF_MEM);
  EXPECT_EQ(read_text(user_ini_), "[A]\nk=old\n");
  EXPECT_EQ(descriptors(), open_before);
}

}  // namespace
