// A write of a configuration file may wait for another process's write lock on it. It waits
// with no lock of the process held that other calls need: another thread's environment,
// connection and connect go on meanwhile, also while a driver connect that saves a file data
// source (SAVEFILE) waits, whose connection stays its own meanwhile; the write is made once the
// other process lets go.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fixtures/odbc_env/dm_test_env.h"
#include "odbcconfig/config.h"
#include "odbcinst.h"

namespace {

using namespace dmtest;

// Another process that holds the write lock of a file (flock, as its write would) until released.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release_[1]);
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) _exit(2);
      char c;
      _exit(read(release_[0], &c, 1) == 0 ? 0 : 3);  // until the test closes its end
    }
    close(ready[1]);
    close(release_[0]);
    char c;
    held_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~LockHolder() { release(); }
  bool held() const { return held_; }
  // Lets the lock go; true when the holder ended as it should.
  bool release() {
    if (pid_ <= 0) return false;
    close(release_[1]);
    int status = 0;
    bool ok = waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid_ = -1;
    return ok;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

// The attempts at the lock of the file the test watches.
std::string gWatched;
std::atomic<int> gAttempts{0};

class WriteWait : public DmTest {
 protected:
  void SetUp() override {
    DmTest::SetUp();
    gAttempts = 0;
    _zolandm_cfg_before_lock([](const char* path) {
      if (gWatched == path) ++gAttempts;
    });
  }
  void TearDown() override {
    _zolandm_cfg_before_lock(nullptr);
    DmTest::TearDown();
  }
  // Until the write has tried the lock and waits for it (a minute at most, on a loaded machine).
  static bool write_waits() {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (gAttempts < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return gAttempts >= 2;
  }
  // The first environment (it reads the tracing keys), a connection, a connect to the data
  // source and a statement, made and freed.
  void calls_beside(const char* what) {
    SCOPED_TRACE(what);
    SQLHENV e = nullptr;
    SQLHDBC d = nullptr;
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocEnv(&e), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocConnect(e, &d), SQL_SUCCESS);
    EXPECT_EQ(SQLConnect(d, U("fake"), SQL_NTS, U("user"), SQL_NTS, U("secret"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLAllocStmt(d, &s), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(d), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeConnect(d), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeEnv(e), SQL_SUCCESS);
  }
};

TEST_F(WriteWait, CallsGoOnWhileAWriteWaitsForAnotherProcess) {
  fake_dsn("fake", "odbc3");
  // No environment left: the one made beside the write is the first, which reads the files.
  ASSERT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
  dbc = nullptr;
  env = nullptr;
  gWatched = ini.path("odbc.ini");
  LockHolder holder(gWatched);
  ASSERT_TRUE(holder.held());
  std::atomic<bool> done{false};
  BOOL ok = FALSE;
  std::thread writer([&] {
    SQLSetConfigMode(ODBC_USER_DSN);
    ok = SQLWritePrivateProfileString("fake", "Extra", "1", nullptr);
    done = true;
  });
  ASSERT_TRUE(write_waits());
  calls_beside("beside SQLWritePrivateProfileString");
  // Done while the write still waited: nothing of it held them up.
  EXPECT_FALSE(done) << "the write gave up before the calls beside it were done";
  EXPECT_TRUE(holder.release());
  writer.join();
  EXPECT_TRUE(ok);
  EXPECT_NE(ini.read("odbc.ini").find("Extra"), std::string::npos) << ini.read("odbc.ini");
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
}

TEST_F(WriteWait, CallsGoOnWhileADriverConnectSavesAFileDataSource) {
  fake_dsn("fake", "odbc3");
  ini.write("x.dsn", "[ODBC]\nDSN = old\n");
  gWatched = ini.path("x.dsn");
  LockHolder holder(gWatched);
  ASSERT_TRUE(holder.held());
  SQLHDBC saver = nullptr;
  ASSERT_EQ(SQLAllocConnect(env, &saver), SQL_SUCCESS);
  std::atomic<bool> done{false};
  SQLRETURN rc = SQL_ERROR;
  std::string in = "DSN=fake;UID=u;PWD=secret;SAVEFILE=" + gWatched;
  std::thread connector([&] {
    rc = SQLDriverConnect(saver, nullptr, U(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    done = true;
  });
  ASSERT_TRUE(write_waits());
  // The saving connection is still its connect's: calls on it, and the free of its environment,
  // are refused, and the record stays.
  EXPECT_EQ(SQLDisconnect(saver), SQL_ERROR);
  EXPECT_EQ(states(nullptr, saver, nullptr), std::vector<std::string>{"S1010"});
  EXPECT_EQ(SQLFreeConnect(saver), SQL_ERROR);
  EXPECT_EQ(SQLFreeEnv(env), SQL_ERROR);
  calls_beside("beside a SAVEFILE connect");
  EXPECT_EQ(connect("fake"), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_FALSE(done) << "the save gave up before the calls beside it were done";
  EXPECT_TRUE(holder.release());
  connector.join();
  EXPECT_EQ(rc, SQL_SUCCESS);
  std::string saved = ini.read("x.dsn");
  EXPECT_NE(saved.find("UID"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("DSN ="), std::string::npos) << saved;
  EXPECT_EQ(saved.find("secret"), std::string::npos) << saved;
  EXPECT_EQ(SQLDisconnect(saver), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeConnect(saver), SQL_SUCCESS);
}

}  // namespace
