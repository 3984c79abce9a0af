// Writes through the installer never lose or corrupt a file: a write whose
// file could not be read, or whose save fails at any step, answers FALSE with
// an installer error and leaves every file as it was, byte for byte, with no
// new file beside it. In the mode of both scopes the system's file is written
// only when the user's is not there (and cannot be made) or cannot be saved,
// never in the stead of a user's file that is there but could not be read.
#include "odbcconfig/config.h"
#include "odbcconfig/installer.h"
#include "fixtures/odbc_env/odbc_env.h"

#include <odbcinst.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using odbcconfig_test::read_text;
using odbcconfig_test::write_text;

// Every file starts as this text, in the layout a save writes; the edit of the
// tests sets the key "new" of the section "s".
const std::string kText = "[keep]\na = 1\n\n; note\n[s]\nold = 1\n";

std::string edited(const std::string& text) {
  std::string out = text;
  size_t at = out.find("old = 1\n") + 8;
  return out.insert(at, "new = x\n");
}

std::vector<int> errors() {
  std::vector<int> out;
  for (int i = 0; i <= _zolandm_inst_err_index; ++i) out.push_back(_zolandm_inst_err_codes[i]);
  return out;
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

}  // namespace
