// Writes through the installer never lose or corrupt a file: a write whose
// file could not be read, or whose save fails at any step, answers FALSE with
// an installer error and leaves every file as it was, byte for byte, with no
// new file beside it and none of the files it made for itself. In the mode of
// both scopes the system's file is written only when the user's is not there
// (and cannot be made) or cannot be saved, never in the stead of a user's file
// that is there but could not be read. Writes of two processes to one file
// lose no key; a write never takes a file from its owner or group (its owner
// not in its group writes it in the owner's); a write to a FIFO never blocks.
#include "odbcconfig/config.h"
#include "odbcconfig/installer.h"
#include "fixtures/odbc_env/odbc_env.h"

#include <odbcinst.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

using odbcconfig_test::read_text;
using odbcconfig_test::write_text;
constexpr auto errors = odbcconfig_test::installer_errors;

// Every file starts as this text, in the layout a save writes; the edit of the
// tests sets the key "new" of the section "s".
const std::string kText = "[keep]\na = 1\n\n; note\n[s]\nold = 1\n";

std::string edited(const std::string& text) {
  std::string out = text;
  size_t at = out.find("old = 1\n") + 8;
  return out.insert(at, "new = x\n");
}

// The files of the test's folder: path below it, and text.
using Files = std::map<std::string, std::string>;

enum Target { kNone, kUserIni, kUserInst, kSysIni, kSysInst, kOther, kDsn };
enum Function { kProfile, kProfileW, kFileDsn, kFileDsnW };

struct Call {
  const char* what;
  Function function;
  UWORD mode;
  const char* file;  // "@" is the path of other/x.ini (for a file data source, of dsn/pg)
  bool lookup;       // FILEDSNPATH unset: the directory comes from odbcinst.ini
  Target target;     // the file written
  Target fall_back;  // the file written when the target's save fails
};

const Call kCalls[] = {
    {"user, odbc.ini", kProfile, ODBC_USER_DSN, "odbc.ini", false, kUserIni, kNone},
    {"user, null", kProfile, ODBC_USER_DSN, nullptr, false, kUserIni, kNone},
    {"user, odbcinst.ini", kProfile, ODBC_USER_DSN, "odbcinst.ini", false, kUserInst, kNone},
    {"user, a path", kProfile, ODBC_USER_DSN, "@", false, kOther, kNone},
    {"system, odbc.ini", kProfile, ODBC_SYSTEM_DSN, "odbc.ini", false, kSysIni, kNone},
    {"system, null", kProfile, ODBC_SYSTEM_DSN, nullptr, false, kSysIni, kNone},
    {"system, odbcinst.ini", kProfile, ODBC_SYSTEM_DSN, "odbcinst.ini", false, kSysInst, kNone},
    {"system, a path", kProfile, ODBC_SYSTEM_DSN, "@", false, kOther, kNone},
    {"both, odbc.ini", kProfile, ODBC_BOTH_DSN, "odbc.ini", false, kUserIni, kSysIni},
    {"both, null", kProfile, ODBC_BOTH_DSN, nullptr, false, kUserIni, kNone},
    {"both, odbcinst.ini", kProfile, ODBC_BOTH_DSN, "odbcinst.ini", false, kUserInst, kSysInst},
    {"both, a path", kProfile, ODBC_BOTH_DSN, "@", false, kOther, kOther},
    {"wide, both, odbc.ini", kProfileW, ODBC_BOTH_DSN, "odbc.ini", false, kUserIni, kSysIni},
    {"wide, both, null", kProfileW, ODBC_BOTH_DSN, nullptr, false, kUserIni, kNone},
    {"file data source", kFileDsn, ODBC_BOTH_DSN, "pg", false, kDsn, kNone},
    {"file data source, a path", kFileDsn, ODBC_BOTH_DSN, "@", false, kDsn, kNone},
    {"file data source in odbcinst.ini's directory", kFileDsn, ODBC_BOTH_DSN, "pg", true, kDsn, kNone},
    {"wide file data source", kFileDsnW, ODBC_BOTH_DSN, "pg", false, kDsn, kNone},
};

// What fails: the next `count` opens of ini files, or the next `count` saves
// at `step`.
struct Fault {
  const char* what;
  int opens;
  int saves;
  int step;
  int error;
};

std::vector<Fault> faults() {
  std::vector<Fault> out = {{"nothing", 0, 0, 0, 0}};
  for (int error : {EMFILE, EACCES})
    for (int count = 1; count <= 3; ++count) out.push_back({"opens", count, 0, 0, error});
  for (int step :
       {ZOLANDM_SAVE_TEMP, ZOLANDM_SAVE_WRITE, ZOLANDM_SAVE_SYNC, ZOLANDM_SAVE_CLOSE, ZOLANDM_SAVE_RENAME})
    for (int count = 1; count <= 2; ++count) out.push_back({"saves", 0, count, step, EIO});
  return out;
}

class WriteFailures : public odbcconfig_test::OdbcEnv {
 protected:
  void SetUp() override {
    OdbcEnv::SetUp();
    std::filesystem::create_directory(path("other"));
  }
  void TearDown() override {
    _zolandm_cfg_fail_opens(0, 0);
    _zolandm_cfg_fail_saves(0, 0, 0);
    _zolandm_cfg_before_create(nullptr);
    _zolandm_config_mode = ODBC_BOTH_DSN;
    _zolandm_config_scope = 0;
    OdbcEnv::TearDown();
  }

  std::string file_of(Target t) const {
    switch (t) {
      case kUserIni:
        return user_ini_;
      case kUserInst:
        return user_inst_;
      case kSysIni:
        return sys_ini_;
      case kSysInst:
        return sys_inst_;
      case kOther:
        return path("other/x.ini");
      case kDsn:
        return path("dsn/pg.dsn");
      case kNone:
        break;
    }
    return "";
  }

  // Every regular file below the folder, by path below it.
  Files files() const {
    Files out;
    for (auto& entry : std::filesystem::recursive_directory_iterator(dir_))
      if (entry.is_regular_file())
        out[std::filesystem::relative(entry.path(), dir_)] = read_text(entry.path());
    return out;
  }
  std::string key(Target t) const { return std::filesystem::relative(file_of(t), dir_); }

  BOOL write(const Call& c) {
    std::string file = c.file ? c.file : "";
    if (file == "@")
      file = c.function == kProfile || c.function == kProfileW ? file_of(kOther) : path("dsn/pg");
    const char* name = c.file ? file.c_str() : nullptr;
    std::wstring wide(file.begin(), file.end());
    const wchar_t* wname = c.file ? wide.c_str() : nullptr;
    EXPECT_TRUE(SQLSetConfigMode(c.mode));
    switch (c.function) {
      case kProfile:
        return SQLWritePrivateProfileString("s", "new", "x", name);
      case kProfileW:
        return SQLWritePrivateProfileStringW(L"s", L"new", L"x", wname);
      case kFileDsn:
        return SQLWriteFileDSN(name, "s", "new", "x");
      case kFileDsnW:
        return SQLWriteFileDSNW(wname, L"s", L"new", L"x");
    }
    return FALSE;
  }
};

TEST_F(WriteFailures, EveryFailureLeavesEveryFileWhole) {
  const std::string dsn_dir = path("dsn");
  for (const Call& c : kCalls) {
    for (const Fault& f : faults()) {
      SCOPED_TRACE(std::string(c.what) + "; failing: " + f.what + " " + std::to_string(f.opens + f.saves) +
                   ", step " + std::to_string(f.step) + ", errno " + std::to_string(f.error));
      for (Target t : {kUserIni, kUserInst, kSysIni, kSysInst, kOther, kDsn}) write_text(file_of(t), kText);
      // odbcinst.ini of both scopes is read for the directory of file data
      // sources: the user's has no such key, the system's names the folder's.
      if (c.lookup) write_text(sys_inst_, kText + "\n[ODBC]\nFileDSNPath = " + dsn_dir + "\n");
      if (c.lookup)
        unsetenv("FILEDSNPATH");
      else
        setenv("FILEDSNPATH", dsn_dir.c_str(), 1);
      // Written anew: each read of the lookup opens its file.
      Files before = files();

      _zolandm_cfg_fail_opens(f.opens, f.error);
      _zolandm_cfg_fail_saves(f.saves, f.step, f.error);
      BOOL ok = write(c);
      _zolandm_cfg_fail_opens(0, 0);
      _zolandm_cfg_fail_saves(0, 0, 0);

      Files want = before;
      BOOL want_ok = TRUE;
      std::vector<int> want_errors;
      if (f.opens > 0) {
        want_ok = FALSE;
        want_errors = {ODBC_ERROR_GENERAL_ERR};
      } else if (f.saves == 1 && c.fall_back != kNone) {
        want[key(c.fall_back)] = edited(before[key(c.fall_back)]);
      } else if (f.saves > 0) {
        want_ok = FALSE;
        want_errors = {ODBC_ERROR_REQUEST_FAILED};
      } else {
        want[key(c.target)] = edited(before[key(c.target)]);
      }
      EXPECT_EQ(ok, want_ok);
      EXPECT_EQ(errors(), want_errors);
      EXPECT_EQ(files(), want);
    }
  }
}

// A file made for a write is removed again when it then cannot be read.
TEST_F(WriteFailures, AFileMadeForAWriteThatCannotBeReadGoesAgain) {
  _zolandm_cfg_fail_opens(1, EMFILE);
  EXPECT_FALSE(SQLWriteFileDSN("fresh", "s", "new", "x"));
  EXPECT_EQ(errors(), std::vector<int>{ODBC_ERROR_GENERAL_ERR});
  EXPECT_FALSE(std::filesystem::exists(path("dsn/fresh.dsn")));
  EXPECT_TRUE(SQLWriteFileDSN("fresh", "s", "new", "x"));
  EXPECT_EQ(read_text(path("dsn/fresh.dsn")), "[s]\nnew = x\n");
}

// Runs `body` in a child process, as nobody when the test runs as root (root
// reads and writes whatever the permissions say); the child's exit status.
int as_another_user(const std::function<int()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The user's file is there but may not be read: a write in the mode of both
// scopes fails, writing neither a file in the home directory nor the
// system's file (both of which it could write).
TEST_F(WriteFailures, AnUnreadableUserFileIsNotWrittenAround) {
  for (const std::string& d : {dir_, path("user")}) ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  for (const std::string& d : {path("home"), path("sys")}) ASSERT_EQ(chmod(d.c_str(), 0777), 0);
  write_text(user_ini_, kText);
  write_text(sys_ini_, kText);
  ASSERT_EQ(chmod(user_ini_.c_str(), 0), 0);
  ASSERT_EQ(chmod(sys_ini_.c_str(), 0666), 0);
  Files before = files();
  int status = as_another_user([] {
    const char* names[] = {nullptr, "odbc.ini"};
    for (int i = 0; i < 2; ++i) {
      SQLSetConfigMode(ODBC_BOTH_DSN);
      if (SQLWritePrivateProfileString("s", "new", "x", names[i])) return 1 + i;
      if (errors() != std::vector<int>{ODBC_ERROR_GENERAL_ERR}) return 3 + i;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(std::filesystem::exists(path("home/.odbc.ini")));
}

// A regular file in a directory that takes no new files is not rewritten in
// place: the write fails and the file stays whole.
TEST_F(WriteFailures, AFileInAClosedDirectoryIsRefused) {
  std::string closed = path("other");
  std::string file = closed + "/x.ini";
  write_text(file, kText);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
  Files before = files();
  int status = as_another_user([&file] {
    SQLSetConfigMode(ODBC_USER_DSN);
    if (SQLWritePrivateProfileString("s", "new", "x", file.c_str())) return 1;
    if (errors() != std::vector<int>{ODBC_ERROR_REQUEST_FAILED}) return 2;
    return 0;
  });
  chmod(closed.c_str(), 0755);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(files(), before);
}

// A folder that takes new files but may not be read by the writer: the new
// file replaces the old one there, though the folder cannot be opened to be
// flushed; the write stands and answers TRUE.
TEST_F(WriteFailures, AFolderTheWriterMayNotReadStillTakesTheWrite) {
  std::string blind = path("other");
  std::string file = blind + "/x.ini";
  write_text(file, kText);
  // The writer's own file (as root, nobody's), which it may give itself again.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(blind.c_str(), 0333), 0);
  int status = as_another_user([&file] {
    SQLSetConfigMode(ODBC_USER_DSN);
    return SQLWritePrivateProfileString("s", "new", "x", file.c_str()) ? 0 : 1;
  });
  chmod(blind.c_str(), 0755);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_text(file), edited(kText));
}

// Where a write finds no file: the user's named file, the user's file in the
// home directory, the system's named file, odbcinst.ini, a path, a file data
// source. `missing` is the file's path below the folder.
struct Missing {
  const char* what;
  Function function;
  UWORD mode;
  const char* file;  // "@" is the path of other/new.ini
  const char* missing;
};

const Missing kMissing[] = {
    {"ODBCINI", kProfile, ODBC_USER_DSN, nullptr, "user/odbc.ini"},
    {"the home directory's", kProfile, ODBC_USER_DSN, nullptr, "home/.odbc.ini"},
    {"SYSODBCINI", kProfile, ODBC_SYSTEM_DSN, "odbc.ini", "sys/odbc.ini"},
    {"ODBCINSTINI", kProfile, ODBC_USER_DSN, "odbcinst.ini", "user/odbcinst.ini"},
    {"a path", kProfile, ODBC_USER_DSN, "@", "other/new.ini"},
    {"a file data source", kFileDsn, ODBC_BOTH_DSN, "fresh", "dsn/fresh.dsn"},
};

class MadeFiles : public WriteFailures {
 protected:
  // Removes the row's file (and, for the home directory's, the named one that
  // comes first) and sets FILEDSNPATH.
  void make_missing(const Missing& m) {
    std::filesystem::remove(path(m.missing));
    if (std::string(m.missing) == "home/.odbc.ini") unsetenv("ODBCINI");
    setenv("FILEDSNPATH", path("dsn").c_str(), 1);
  }
  BOOL write(const Missing& m) {
    std::string file = m.file ? m.file : "";
    if (file == "@") file = path("other/new.ini");
    EXPECT_TRUE(SQLSetConfigMode(m.mode));
    if (m.function == kFileDsn) return SQLWriteFileDSN(file.c_str(), "s", "new", "x");
    return SQLWritePrivateProfileString("s", "new", "x", m.file ? file.c_str() : nullptr);
  }
};

// A write that fails after its open made the file, at the load or at any step
// of the save, removes the file again: every file is as it was, and the
// missing one is still missing. One that succeeds keeps it, made as the
// store's new files are (0644 before the umask).
TEST_F(MadeFiles, AFailedWriteRemovesTheFileItMade) {
  for (const Missing& m : kMissing) {
    for (const Fault& f : faults()) {
      SCOPED_TRACE(std::string(m.what) + "; failing: " + f.what + " " + std::to_string(f.opens + f.saves) +
                   ", step " + std::to_string(f.step));
      for (Target t : {kUserIni, kUserInst, kSysIni, kSysInst}) write_text(file_of(t), kText);
      make_missing(m);
      Files before = files();
      _zolandm_cfg_fail_opens(f.opens, f.error);
      _zolandm_cfg_fail_saves(f.saves, f.step, f.error);
      mode_t old_mask = umask(0);
      BOOL ok = write(m);
      umask(old_mask);
      _zolandm_cfg_fail_opens(0, 0);
      _zolandm_cfg_fail_saves(0, 0, 0);
      if (f.opens + f.saves == 0) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(read_text(path(m.missing)), "[s]\nnew = x\n");
        struct stat st;
        ASSERT_EQ(stat(path(m.missing).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        std::filesystem::remove(path(m.missing));
      } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(errors(), std::vector<int>{f.opens ? ODBC_ERROR_GENERAL_ERR : ODBC_ERROR_REQUEST_FAILED});
      }
      EXPECT_EQ(files(), before);
      EXPECT_FALSE(std::filesystem::exists(path(m.missing)));
    }
  }
}

// In the mode of both scopes, a user's file made for a write whose save failed
// goes before the write is tried in the system's file: the system's file holds
// the key, and no empty user's file is left to take the next writes and reads.
TEST_F(MadeFiles, AUsersSaveThatFailedLeavesNoFileForTheSystemsToHide) {
  const Missing& home = kMissing[1];
  make_missing(home);
  _zolandm_cfg_fail_saves(1, ZOLANDM_SAVE_RENAME, ENOSPC);
  ASSERT_TRUE(SQLSetConfigMode(ODBC_BOTH_DSN));
  EXPECT_TRUE(SQLWritePrivateProfileString("s", "new", "x", "odbc.ini"));
  EXPECT_FALSE(std::filesystem::exists(path(home.missing)));
  EXPECT_EQ(read_text(sys_ini_), "[s]\nnew = x\n");
}

// A file that another writer makes between the store's look and its
// create-only open is that writer's: a failed write leaves it.
std::atomic<int> gMadeByOthers{0};

TEST_F(MadeFiles, AFileAnotherMadeMeanwhileIsNotRemoved) {
  _zolandm_cfg_before_create([](const char* at) {
    ++gMadeByOthers;
    close(open(at, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  });
  for (const Missing& m : kMissing) {
    for (const Fault& f : faults()) {
      if (f.opens + f.saves == 0) continue;
      SCOPED_TRACE(std::string(m.what) + "; failing: " + f.what + " " + std::to_string(f.opens + f.saves) +
                   ", step " + std::to_string(f.step));
      make_missing(m);
      gMadeByOthers = 0;
      _zolandm_cfg_fail_opens(f.opens, f.error);
      _zolandm_cfg_fail_saves(f.saves, f.step, f.error);
      EXPECT_FALSE(write(m));
      _zolandm_cfg_fail_opens(0, 0);
      _zolandm_cfg_fail_saves(0, 0, 0);
      EXPECT_EQ(gMadeByOthers, 1);
      EXPECT_TRUE(std::filesystem::exists(path(m.missing)));
    }
  }
}

// Runs `body` in a child process and gives its exit status, or -1 when it has
// not ended within `limit` (it is killed then): a write that blocks for good
// fails the test instead of hanging it.
int in_child_within(std::chrono::seconds limit, const std::function<int()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(body());
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// `processes` processes write `keys` keys each to the user's odbc.ini at the same time, each
// one after another: every write answers TRUE and every key is there at the end.
void processes_lose_no_key(const std::string& file, int processes, int keys_each) {
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  fflush(nullptr);
  std::vector<pid_t> writers;
  for (int w = 0; w < processes; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char go;
      if (read(gate[0], &go, 1) != 0) _exit(2);  // the parent closed the pipe: all start
      int failed = 0;
      for (int i = 0; i < keys_each; ++i) {
        std::string key = "w" + std::to_string(w) + "_" + std::to_string(i);
        SQLSetConfigMode(ODBC_USER_DSN);
        if (!SQLWritePrivateProfileString("s", key.c_str(), "v", nullptr)) ++failed;
      }
      _exit(failed == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
  }
  zolandm_config* c = nullptr;
  ASSERT_EQ(_zolandm_cfg_open(&c, file.c_str(), 0), 0);
  int keys = 0;
  for (int w = 0; w < processes; ++w)
    for (int i = 0; i < keys_each; ++i)
      keys += _zolandm_cfg_find(c, "s", ("w" + std::to_string(w) + "_" + std::to_string(i)).c_str()) == 0;
  _zolandm_cfg_free(c);
  EXPECT_EQ(keys, processes * keys_each);
}

TEST_F(WriteFailures, TwoProcessesLoseNoKey) { processes_lose_no_key(user_ini_, 2, 500); }

TEST_F(WriteFailures, FourProcessesLoseNoKey) { processes_lose_no_key(user_ini_, 4, 150); }

// A child process that takes the write lock of `path` (flock, as another
// process's write does), then runs `then` and exits with its result; its pid,
// once it holds the lock, or -1.
pid_t lock_in_child(const std::string& path, const std::function<int()>& then) {
  int locked[2];
  if (pipe(locked) != 0) return -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(locked[0]);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(2);
    if (::write(locked[1], "x", 1) != 1) _exit(3);
    _exit(then());
  }
  close(locked[1]);
  char c;
  bool held = pid > 0 && read(locked[0], &c, 1) == 1;
  close(locked[0]);
  return held ? pid : -1;
}

// A child that holds the write lock of `path` until *release (the write end of its pipe) is
// closed; its pid, once it holds the lock, or -1.
pid_t hold_lock_until_released(const std::string& path, int* release) {
  int done[2];
  if (pipe(done) != 0) return -1;
  pid_t pid = lock_in_child(path, [&done] {
    close(done[1]);
    char c;
    return read(done[0], &c, 1) == 0 ? 0 : 4;  // until the parent is done
  });
  close(done[0]);
  *release = done[1];
  return pid;
}

// Another process holds the file's lock and replaces the file under it, as a
// writer does: a write waits for the lock, then edits the text that writer
// left, not the file it replaced.
TEST_F(WriteFailures, AWriteWaitsForAnotherWritersLock) {
  write_text(user_ini_, "[s]\nfirst = 1\n");
  const std::string path = user_ini_;
  pid_t pid = lock_in_child(path, [&path] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string temp = path + ".other";
    write_text(temp, "[s]\nfirst = 1\nother = 1\n");
    return std::rename(temp.c_str(), path.c_str()) == 0 ? 0 : 4;
  });
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(SQLSetConfigMode(ODBC_USER_DSN));
  EXPECT_TRUE(SQLWritePrivateProfileString("s", "mine", "1", nullptr));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_text(user_ini_), "[s]\nfirst = 1\nother = 1\nmine  = 1\n");
}

// A lock another process keeps: the write gives up after a bounded wait,
// FALSE with an installer error, and the file stays as it was. The wait
// sleeps between its looks, also after something woke it (a reader of the
// file), and the installer is free meanwhile: another thread's read answers,
// with an error of its own (its buffer is too small) that is not the write's:
// the write's caller finds only the write's error.
TEST_F(WriteFailures, AWriteGivesUpOnALockKeptForGood) {
  write_text(user_ini_, kText);
  write_text(path("other/x.ini"), "[s]\nk = long\n");
  int release = -1;
  pid_t pid = hold_lock_until_released(user_ini_, &release);
  ASSERT_GT(pid, 0);
  std::atomic<bool> writing{true};
  std::vector<int> read_errors;
  bool read_while_writing = false;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    read_text(user_ini_);  // a reader of the file meanwhile, as a connect is: the wait wakes
    char buffer[4];
    SQLGetPrivateProfileString("s", "k", "", buffer, sizeof buffer, path("other/x.ini").c_str());
    read_while_writing = writing.load();
    _zolandm_installer_lock();  // the stack is the process's: the write records its own under it
    read_errors = errors();
    _zolandm_installer_unlock();
  });
  struct timespec cpu_before, cpu_after;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_before);
  ASSERT_TRUE(SQLSetConfigMode(ODBC_USER_DSN));
  BOOL ok = SQLWritePrivateProfileString("s", "new", "x", nullptr);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_after);
  writing = false;
  reader.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(errors(), std::vector<int>{ODBC_ERROR_GENERAL_ERR});
  EXPECT_TRUE(read_while_writing);
  EXPECT_EQ(read_errors, std::vector<int>{ODBC_ERROR_INVALID_BUFF_LEN});
  // About 5 s of waiting: a wait that spins would spend most of it on the processor.
  double cpu = static_cast<double>(cpu_after.tv_sec - cpu_before.tv_sec) +
               static_cast<double>(cpu_after.tv_nsec - cpu_before.tv_nsec) / 1e9;
  EXPECT_LT(cpu, 1.0);
  close(release);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_text(user_ini_), kText);
}

// A process that writes `path` the careful way, one write after another: it opens the file,
// locks it, checks that the path still names it, reads it, writes a new file with one more key
// ("p<n> = 1"), renames it over the path and lets its lock go, the new file's write taking `hold`
// as on a slow disk, and starts its next write at once. Its new file is `path`.peer, or with
// `store_names` named as the store names its own (`path`.XXXXXX). With `lock_new`, it locks each
// new file before it renames it over (waiting for that lock), so that it holds the path's lock
// from one write to the next. It stops when *stop's other end is closed (then it exits 0), or
// after `limit` (then it exits 5); it writes how many writes it made, and its longest wait for a
// lock in milliseconds, to *report's other end.
struct BusyWriter {
  std::chrono::milliseconds hold;
  std::chrono::seconds limit;
  bool lock_new = false;
  bool store_names = false;
};

pid_t busy_writer(const std::string& path, const BusyWriter& how, int* stop, int* report) {
  int stop_pipe[2], report_pipe[2], started[2];
  if (pipe(stop_pipe) != 0 || pipe(report_pipe) != 0 || pipe(started) != 0) return -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(stop_pipe[1]);
    close(report_pipe[0]);
    close(started[0]);
    fcntl(stop_pipe[0], F_SETFL, O_NONBLOCK);
    auto until = std::chrono::steady_clock::now() + how.limit;
    auto slowest = std::chrono::steady_clock::duration::zero();
    auto lock = [&slowest](int fd) {
      auto asked = std::chrono::steady_clock::now();
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(2);
      slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    };
    int writes = 0;
    int held = -1;  // with lock_new: the path's file, locked by the write before
    int code = 0;
    for (;;) {
      char c;
      if (read(stop_pipe[0], &c, 1) == 0) break;
      if (std::chrono::steady_clock::now() >= until) {
        code = 5;
        break;
      }
      int fd = held;
      held = -1;
      if (fd < 0) {
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        lock(fd);
      }
      struct stat locked, now;
      if (fstat(fd, &locked) != 0 || stat(path.c_str(), &now) != 0 || locked.st_ino != now.st_ino) {
        close(fd);
        continue;  // renamed away before the lock was had
      }
      if (writes == 0 && ::write(started[1], "x", 1) != 1) _exit(3);
      std::string text = read_text(path) + "p" + std::to_string(writes) + " = 1\n";
      std::string temp = path + (how.store_names ? ".XXXXXX" : ".peer");
      int out = how.store_names ? mkostemp(&temp[0], O_CLOEXEC)
                                : open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out < 0 || ::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(2);
      std::this_thread::sleep_for(how.hold);  // the slow disk takes its time
      if (how.lock_new) {
        lock(out);
        held = out;
      } else {
        close(out);
      }
      if (std::rename(temp.c_str(), path.c_str()) != 0) _exit(4);
      close(fd);
      ++writes;
    }
    if (held >= 0) close(held);
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count();
    std::string n = std::to_string(writes) + " " + std::to_string(ms);
    if (::write(report_pipe[1], n.data(), n.size()) != static_cast<ssize_t>(n.size())) _exit(6);
    _exit(code);
  }
  close(stop_pipe[0]);
  close(report_pipe[1]);
  close(started[1]);
  char c;
  bool running = pid > 0 && read(started[0], &c, 1) == 1;
  close(started[0]);
  *stop = stop_pipe[1];
  *report = report_pipe[0];
  return running ? pid : -1;
}

// What a busy writer reported at its end (read from `report`): its writes, and its longest wait
// for a lock.
struct BusyReport {
  int writes = 0;
  std::chrono::milliseconds slowest{0};
};

BusyReport busy_report(int report) {
  char text[64] = {};
  BusyReport out;
  if (read(report, text, sizeof text - 1) > 0) {
    char* end = nullptr;
    out.writes = static_cast<int>(std::strtol(text, &end, 10));
    out.slowest = std::chrono::milliseconds(std::strtoll(end, nullptr, 10));
  }
  close(report);
  return out;
}

// Every key the busy writer wrote, and "mine", are in `file`.
void expect_every_key(const std::string& file, const BusyReport& busy) {
  EXPECT_GT(busy.writes, 0);
  zolandm_config* c = nullptr;
  ASSERT_EQ(_zolandm_cfg_open(&c, file.c_str(), 0), 0);
  EXPECT_EQ(_zolandm_cfg_find(c, "s", "mine"), 0);
  int kept = 0;
  for (int i = 0; i < busy.writes; ++i)
    kept += _zolandm_cfg_find(c, "s", ("p" + std::to_string(i)).c_str()) == 0;
  _zolandm_cfg_free(c);
  EXPECT_EQ(kept, busy.writes);
}

// A write beside another process that keeps writing the file, each write holding its lock for a
// while and the next one starting at once, its new files named as the store names its own: the
// write gets its turn while that writer goes on, and no key of either is lost.
TEST_F(WriteFailures, AWriteBesideABusyWriterGetsItsTurn) {
  const std::string file = path("other/x.ini");
  write_text(file, "[s]\n");
  int stop = -1, count = -1;
  pid_t pid = busy_writer(file, {std::chrono::milliseconds(20), std::chrono::seconds(120), false, true},
                          &stop, &count);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(SQLSetConfigMode(ODBC_USER_DSN));
  BOOL ok = SQLWritePrivateProfileString("s", "mine", "1", file.c_str());
  std::vector<int> why = errors();
  close(stop);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(ok);
  EXPECT_EQ(why, std::vector<int>{});
  // Stopped by the test, not by its time limit: the write came through while it was writing.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  expect_every_key(file, busy_report(count));
}

// Hides /proc/locks from this process, as a container may: in a mount namespace of its own,
// /dev/null bound over it. False when this process may not.
bool hide_proc_locks() {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("/dev/null", "/proc/locks", nullptr, MS_BIND, nullptr) != 0)
    return false;
  return read_text("/proc/locks").empty();
}

// Another writer that holds the path's lock from one write to the next (it locks each new file
// before it renames it over) leaves a waiting write no turn; but it makes progress all along, so
// the write waits, past the bound for a lock kept for good, until that writer stops, then writes.
// That writer is never held up by the wait: it writes on meanwhile, also when its new files are
// named as the store names its own and the waiting write cannot see /proc/locks.
TEST_F(WriteFailures, AWriteWaitsAsLongAsTheHolderMakesProgress) {
  struct Case {
    const char* what;
    bool store_names;
    bool hide_locks;
  } cases[] = {
      {"new files named otherwise", false, false},
      {"new files named as the store's, /proc/locks hidden", true, true},
  };
  const std::string file = path("other/x.ini");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    write_text(file, "[s]\n");
    // 0, or what went wrong: 10 the writer did not start; 11 the write failed; 12 it came before
    // that writer stopped; 13 that writer waited 2.5 s or more for a lock; 14 a key is missing.
    int status = in_child_within(std::chrono::seconds(120), [&file, &k] {
      if (k.hide_locks && !hide_proc_locks()) return 77;
      int stop = -1, report = -1;
      BusyWriter how{std::chrono::milliseconds(20), std::chrono::seconds(7), true, k.store_names};
      pid_t pid = busy_writer(file, how, &stop, &report);
      if (pid <= 0) return 10;
      SQLSetConfigMode(ODBC_USER_DSN);
      BOOL ok = SQLWritePrivateProfileString("s", "mine", "1", file.c_str());
      bool clean = errors().empty();
      int writer = 0;
      waitpid(pid, &writer, 0);
      close(stop);
      BusyReport busy = busy_report(report);
      if (!ok || !clean) return 11;
      if (!WIFEXITED(writer) || WEXITSTATUS(writer) != 5) return 12;
      if (busy.slowest >= std::chrono::milliseconds(2500)) return 13;
      zolandm_config* c = nullptr;
      if (_zolandm_cfg_open(&c, file.c_str(), 0) != 0) return 14;
      bool all = busy.writes > 0 && _zolandm_cfg_find(c, "s", "mine") == 0;
      for (int i = 0; i < busy.writes; ++i)
        all = all && _zolandm_cfg_find(c, "s", ("p" + std::to_string(i)).c_str()) == 0;
      _zolandm_cfg_free(c);
      return all ? 0 : 14;
    });
    if (status == 77) GTEST_SKIP() << "may not hide /proc/locks here";
    EXPECT_EQ(status, 0);
  }
}

// What the lock seams saw of the write under way.
struct LockSeen {
  std::string path;
  int attempts = 0;
  int held_new = -1;      // the new file's descriptor the test locks
  bool released = false;  // ... and has let go of
  bool read_while_held = false;
  int shared_lock_took = 0;  // shared locks another descriptor took while the write held its lock
  std::vector<int> access;   // the access modes of the write's descriptors of the file
};
LockSeen gSeen;

// Each descriptor of this process that names the file at `path`: its access mode.
std::vector<int> access_modes_of(const std::string& path) {
  std::vector<int> out;
  std::error_code ignored;
  std::string real = std::filesystem::canonical(path, ignored);
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::string target = std::filesystem::read_symlink(entry.path(), ignored);
    if (target != real) continue;
    std::string info = read_text("/proc/self/fdinfo/" + entry.path().filename().string());
    size_t at = info.find("flags:");
    if (at != std::string::npos)
      out.push_back(static_cast<int>(std::strtol(info.c_str() + at + 6, nullptr, 8)) & O_ACCMODE);
  }
  return out;
}

// The path names another file once the lock is had: its holder renamed a new file over it at
// that moment and holds that one's lock, as its next write would. The write's lock on the file it
// opened is then of no use: it waits for the new file's lock, and reads nothing while the test
// holds it. Meanwhile no other descriptor takes even a shared lock of the file the write holds.
TEST_F(WriteFailures, AWriteLocksTheFileThePathNamesAlone) {
  write_text(user_ini_, "[s]\nfirst = 1\n");
  gSeen = LockSeen{};
  gSeen.path = user_ini_;
  _zolandm_cfg_before_lock([](const char* at) {
    if (gSeen.path != at) return;
    if (++gSeen.attempts == 1) {
      std::string fresh = gSeen.path + ".new";
      write_text(fresh, "[s]\nfirst = 1\nother = 1\n");
      gSeen.held_new = open(fresh.c_str(), O_RDONLY | O_CLOEXEC);
      flock(gSeen.held_new, LOCK_EX);
      std::rename(fresh.c_str(), gSeen.path.c_str());
    } else if (gSeen.attempts == 3) {
      close(gSeen.held_new);
      gSeen.released = true;
    }
  });
  _zolandm_cfg_set_read_hook([](const char* at) {
    if (gSeen.path != at) return;
    if (!gSeen.released) gSeen.read_while_held = true;
    int other = open(at, O_RDONLY | O_CLOEXEC);
    if (flock(other, LOCK_SH | LOCK_NB) == 0) ++gSeen.shared_lock_took;
    close(other);
  });
  ASSERT_TRUE(SQLSetConfigMode(ODBC_USER_DSN));
  BOOL ok = SQLWritePrivateProfileString("s", "mine", "1", nullptr);
  _zolandm_cfg_before_lock(nullptr);
  _zolandm_cfg_set_read_hook(nullptr);
  if (!gSeen.released) close(gSeen.held_new);
  EXPECT_TRUE(ok);
  EXPECT_GE(gSeen.attempts, 3);
  EXPECT_FALSE(gSeen.read_while_held);
  EXPECT_EQ(gSeen.shared_lock_took, 0);
  EXPECT_EQ(read_text(user_ini_), "[s]\nfirst = 1\nother = 1\nmine  = 1\n");
}

// What a waiting write did with the files another writer made beside its file.
struct NextFileSeen {
  std::string path;
  int attempts = 0;
  int done = -1;             // the holder's pipe: closed to let it end
  bool store_held = false;   // the new file named as the store names its own was locked
  bool others_free = false;  // the other new file was not
};
NextFileSeen gNext;

// Another process holds the file's lock and writes its next version as the store's save does,
// to "<name>.XXXXXX" beside it, before it renames it over the path: the waiting write locks that
// new file first (and no other new file), so that once it is renamed over, the turn is the
// write's, before the other writer's next write could take it.
TEST_F(WriteFailures, AWaitingWriteTakesItsTurnWithTheStoresNextFile) {
  write_text(user_ini_, "[s]\nfirst = 1\n");
  int release = -1;
  pid_t pid = hold_lock_until_released(user_ini_, &release);
  ASSERT_GT(pid, 0);
  gNext = NextFileSeen{};
  gNext.path = user_ini_;
  gNext.done = release;
  _zolandm_cfg_before_lock([](const char* at) {
    if (gNext.path != at) return;
    std::string next = gNext.path + ".Ab12Cd", other = gNext.path + ".tmp";
    if (++gNext.attempts == 2) {  // the wait watches the folder by now
      write_text(next, "[s]\nfirst = 1\nother = 1\n");
      write_text(other, "other\n");
    } else if (gNext.attempts == 3) {
      auto locked = [](const std::string& file) {
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        bool taken = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) close(fd);
        return taken;
      };
      gNext.store_held = locked(next);
      gNext.others_free = !locked(other);
      std::rename(next.c_str(), gNext.path.c_str());
      close(gNext.done);  // the other writer is done
      gNext.done = -1;
    }
  });
  ASSERT_TRUE(SQLSetConfigMode(ODBC_USER_DSN));
  BOOL ok = SQLWritePrivateProfileString("s", "mine", "1", nullptr);
  _zolandm_cfg_before_lock(nullptr);
  if (gNext.done >= 0) close(gNext.done);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(gNext.store_held);
  EXPECT_TRUE(gNext.others_free);
  EXPECT_EQ(read_text(user_ini_), "[s]\nfirst = 1\nother = 1\nmine  = 1\n");
  EXPECT_EQ(read_text(user_ini_ + ".tmp"), "other\n");
}

// The descriptor that takes a file's lock is open for reading and writing where the writer may
// write the file (a network file system grants an exclusive lock only to such a one), and
// read-only where it may not, whose write is then refused at its save.
TEST_F(WriteFailures, TheLockIsTakenThroughADescriptorOpenForWritingWhereTheWriterMayWrite) {
  std::string file = path("other/x.ini");
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path("other").c_str(), 0777), 0);
  struct Case {
    const char* what;
    mode_t mode;
    bool as_nobody;
    int access;
    bool ok;
  } cases[] = {
      {"a file the writer may write", 0644, false, O_RDWR, true},
      {"a file the writer may only read", 0644, true, O_RDONLY, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    write_text(file, kText);
    ASSERT_EQ(chmod(file.c_str(), k.mode), 0);
    gSeen = LockSeen{};
    gSeen.path = file;
    _zolandm_cfg_before_lock([](const char* at) {
      if (gSeen.path == at) gSeen.access = access_modes_of(at);
    });
    auto body = [&file, &k] {
      SQLSetConfigMode(ODBC_USER_DSN);
      BOOL ok = SQLWritePrivateProfileString("s", "new", "x", file.c_str());
      if (gSeen.access != std::vector<int>{k.access}) return 3;
      if (ok) return k.ok ? 0 : 1;
      return !k.ok && errors() == std::vector<int>{ODBC_ERROR_REQUEST_FAILED} ? 0 : 2;
    };
    EXPECT_EQ(k.as_nobody ? as_another_user(body) : body(), 0);
    _zolandm_cfg_before_lock(nullptr);
    EXPECT_EQ(read_text(file), k.ok ? edited(kText) : kText);
  }
}

// While a write waits for its file's lock, it opens and locks no other file. Another program
// makes its own files beside odbc.ini (a temporary file, a backup, an editor's, a lock file) and a
// hard link to a file elsewhere: none is opened by
// the write, and the other program's try-lock of each is granted. The store's own writes of file
// data sources in that folder ("conf.ini.prod", "conf.ini") go through meanwhile.
TEST_F(WriteFailures, AWaitingWriteTouchesNoOtherFile) {
  const std::string folder = path("u");
  std::filesystem::create_directory(folder);
  const std::string ini = folder + "/conf.ini";
  setenv("ODBCINI", ini.c_str(), 1);
  setenv("FILEDSNPATH", folder.c_str(), 1);
  write_text(ini, kText);
  const std::string outside = path("other/outside");
  write_text(outside, "outside\n");
  int release = -1;
  pid_t pid = hold_lock_until_released(ini, &release);
  ASSERT_GT(pid, 0);

  static std::atomic<int> attempts;
  attempts = 0;
  _zolandm_cfg_before_lock([](const char*) { ++attempts; });
  std::atomic<bool> writing{true};
  std::vector<std::string> opened, refused, failed;
  bool others_while_writing = false;
  std::thread other([&] {
    auto start = std::chrono::steady_clock::now();
    while (attempts < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (const char* name : {".tmp", ".bak", "~", ".swp", ".lock", ".hl"}) {
      std::string mine = ini + name;
      if (std::string(name) == ".hl") {
        if (link(outside.c_str(), mine.c_str()) != 0) failed.push_back(mine);
      } else {
        write_text(mine, "mine\n");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (!access_modes_of(mine).empty()) opened.push_back(mine);
      int fd = open(mine.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) refused.push_back(mine);
      if (fd >= 0) close(fd);
    }
    for (const char* dsn : {"conf.ini.prod", "conf.ini.prod", "conf.ini"})
      if (!SQLWriteFileDSN(dsn, "ODBC", "DSN", "x")) failed.push_back(dsn);
    others_while_writing = writing.load();
  });
  ASSERT_TRUE(SQLSetConfigMode(ODBC_USER_DSN));
  BOOL ok = SQLWritePrivateProfileString("s", "new", "x", nullptr);
  writing = false;
  other.join();
  _zolandm_cfg_before_lock(nullptr);
  close(release);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(ok);
  EXPECT_EQ(opened, std::vector<std::string>{});
  EXPECT_EQ(refused, std::vector<std::string>{});
  EXPECT_EQ(failed, std::vector<std::string>{});
  EXPECT_TRUE(others_while_writing);
  EXPECT_EQ(read_text(ini), kText);
  EXPECT_EQ(read_text(outside), "outside\n");
  EXPECT_EQ(read_text(folder + "/conf.ini.prod.dsn"), "[ODBC]\nDSN = x\n");
  EXPECT_EQ(read_text(folder + "/conf.ini.dsn"), "[ODBC]\nDSN = x\n");
}

// What a user of `uid` whose only group is `gid` may do with `file`: 4 read, 2 write, or -1.
int access_of(const std::string& file, uid_t uid, gid_t gid) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(100);
    int may = 0;
    for (auto [flags, bit] : {std::pair{O_RDONLY, 4}, std::pair{O_WRONLY, 2}}) {
      int fd = open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) may |= bit;
      if (fd >= 0) close(fd);
    }
    _exit(may);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

// A write keeps the file's owner, group and mode, or is refused and leaves
// the file as it was: user nobody may write a file of another owner through
// its group, but may not give the new file that owner; root may, set-id bits
// and all. Nobody's own file of a group nobody is not in is written in
// nobody's group, without the group's bits (set-group-id too), and without the
// others' bits that the group had not: that group's members are others now.
// Either way no one may do with the file what they could not before.
TEST_F(WriteFailures, AWriteKeepsTheOwnerOrIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool as_nobody;
    bool ok;
    gid_t gid_after;
    mode_t mode_after;
  } cases[] = {
      {"another's file, written through the group", 12345, 65534, 0660, true, false, 65534, 0660},
      {"another's file of a foreign group, open to all", 12345, 12346, 0666, true, false, 12346, 0666},
      {"nobody's own file", 65534, 65534, 0640, true, true, 65534, 0640},
      {"nobody's own set-user-id file", 65534, 65534, 04640, true, true, 65534, 04640},
      {"nobody's own file of a foreign group", 65534, 12346, 0640, true, true, 65534, 0600},
      {"nobody's own file of a foreign group, read by all", 65534, 12346, 0664, true, true, 65534, 0604},
      {"nobody's own file of a foreign group kept out, read by others", 65534, 12346, 0604, true, true, 65534,
       0600},
      {"nobody's own file of a foreign group kept out, written by others", 65534, 12346, 0606, true, true,
       65534, 0600},
      {"nobody's own file of a foreign group that reads less than others", 65534, 12346, 0646, true, true,
       65534, 0604},
      {"nobody's own file of a foreign group that may write it", 65534, 12346, 0660, true, true, 65534, 0600},
      {"nobody's own set-group-id file of a foreign group", 65534, 12346, 02660, true, true, 65534, 0600},
      {"root writes a user's set-id file", 12345, 12346, 06750, false, true, 12346, 06750},
  };
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  std::string folder = path("other");
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  std::string file = folder + "/x.ini";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    write_text(file, kText);
    ASSERT_EQ(chown(file.c_str(), k.uid, k.gid), 0);
    ASSERT_EQ(chmod(file.c_str(), k.mode), 0);
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    // A member of the file's group, one of the writer's group, and anyone else.
    const std::pair<uid_t, gid_t> users[] = {{12347, k.gid}, {12347, 65534}, {12347, 12348}};
    std::vector<int> access_before;
    for (auto [uid, gid] : users) access_before.push_back(access_of(file, uid, gid));
    auto body = [&file] {
      SQLSetConfigMode(ODBC_USER_DSN);
      if (SQLWritePrivateProfileString("s", "new", "x", file.c_str())) return 0;
      return errors() == std::vector<int>{ODBC_ERROR_REQUEST_FAILED} ? 1 : 2;
    };
    int status = k.as_nobody ? as_another_user(body) : body();
    EXPECT_EQ(status, k.ok ? 0 : 1);
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, k.uid);
    EXPECT_EQ(after.st_gid, k.gid_after);
    EXPECT_EQ(after.st_mode & 07777, k.mode_after);
    EXPECT_EQ(read_text(file), k.ok ? edited(kText) : kText);
    if (!k.ok) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    for (size_t i = 0; i < std::size(users); ++i) {
      int now = access_of(file, users[i].first, users[i].second);
      ASSERT_GE(now, 0);
      EXPECT_EQ(now & ~access_before[i], 0) << "user " << users[i].first << " of group " << users[i].second;
    }
    size_t names = 0;
    for (auto& entry : std::filesystem::directory_iterator(folder)) names += !entry.is_directory();
    EXPECT_EQ(names, 1u);
  }
}

// ODBCINI names a FIFO. With no reader the write fails at once; with a reader
// that takes the text it goes through; with one that stops reading it gives up
// after a bounded wait. Either way the installer is free again after it: a
// read of another file answers.
TEST_F(WriteFailures, AWriteToAFifoNeverBlocks) {
  std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("ODBCINI", fifo.c_str(), 1);
  write_text(user_inst_, "[drv]\nDriver = /d.so\n");
  struct Case {
    const char* what;
    bool reader;
    size_t value;  // bytes of the value written: past the pipe's room for one that stops reading
    bool ok;
  } cases[] = {
      {"nobody reads", false, 1, false},
      {"a reader takes the text", true, 1, true},
      {"a reader stops reading", true, 1 << 20, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int reader = k.reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    std::string value(k.value, 'v');
    int status = in_child_within(std::chrono::seconds(60), [&value] {
      SQLSetConfigMode(ODBC_USER_DSN);
      BOOL ok = SQLWritePrivateProfileString("s", "k", value.c_str(), nullptr);
      std::vector<int> why = errors();
      char buf[64];
      SQLSetConfigMode(ODBC_USER_DSN);
      if (SQLGetPrivateProfileString("drv", "Driver", "", buf, sizeof buf, "odbcinst.ini") != 5) return 3;
      if (ok) return 0;
      return why == std::vector<int>{ODBC_ERROR_REQUEST_FAILED} ? 1 : 2;
    });
    EXPECT_EQ(status, k.ok ? 0 : 1);
    if (k.ok) {
      char text[64] = {};
      EXPECT_EQ(read(reader, text, sizeof text - 1), 10);
      EXPECT_STREQ(text, "[s]\nk = v\n");
    }
    if (reader >= 0) close(reader);
  }
}

}  // namespace
