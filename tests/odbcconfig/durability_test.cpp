// A save lasts: once the new file is renamed over the old one, the folder
// that holds it is flushed, so that the rename survives a power cut. This
// program replaces fsync to see each flush of the watched folder, with what
// the file held at that moment, and to make that flush fail.
#include "odbcconfig/config.h"
#include "odbcconfig/installer.h"
#include "fixtures/odbc_env/odbc_env.h"

#include <odbcinst.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The folder whose flushes are recorded (none while `watching` is false), the
// file whose text each records, and the errno its flushes fail with (0: none).
bool watching = false;
struct stat folder_status;
std::string watched_file;
int fail_folder = 0;
std::vector<std::string> folder_flushes;

}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  struct stat st;
  if (watching && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == folder_status.st_dev &&
      st.st_ino == folder_status.st_ino) {
    folder_flushes.push_back(odbcconfig_test::read_text(watched_file));
    if (fail_folder != 0) {
      errno = fail_folder;
      return -1;
    }
  }
  return real(fd);
}

namespace {

using odbcconfig_test::read_text;
using odbcconfig_test::write_text;
constexpr auto errors = odbcconfig_test::installer_errors;

// How a file is written: a save of an open configuration, an installer write
// of the user's odbc.ini (made by the write when it is not there), a file data
// source, or a save through a symbolic link in another folder.
enum Way { kSave, kProfile, kMadeProfile, kFileDsn, kLink };

class Durability : public odbcconfig_test::OdbcEnv {
 protected:
  void SetUp() override {
    OdbcEnv::SetUp();
    std::filesystem::create_directory(path("other"));
  }
  void TearDown() override {
    watching = false;
    fail_folder = 0;
    folder_flushes.clear();
    _zolandm_config_mode = ODBC_BOTH_DSN;
    OdbcEnv::TearDown();
  }

  // The file the way writes (the link's target for kLink).
  std::string file_of(Way way) const {
    switch (way) {
      case kFileDsn:
        return path("dsn/pg.dsn");
      case kLink:
      case kSave:
        return path("other/x.ini");
      default:
        return user_ini_;
    }
  }

  // Writes the key "k" of the section "s"; 0 when the write said it was done.
  int write(Way way) {
    if (way == kSave || way == kLink) {
      std::string name = way == kLink ? path("user/link.ini") : file_of(way);
      zolandm_config* c = nullptr;
      if (_zolandm_cfg_open(&c, name.c_str(), 0) != 0) return -2;
      int rc = _zolandm_cfg_set(c, "s", "k", "v") == 0 ? _zolandm_cfg_save(c) : -2;
      int error = errno;
      _zolandm_cfg_free(c);
      errno = error;
      return rc;
    }
    if (way == kFileDsn) return SQLWriteFileDSN("pg", "s", "k", "v") ? 0 : -1;
    SQLSetConfigMode(ODBC_USER_DSN);
    return SQLWritePrivateProfileString("s", "k", "v", nullptr) ? 0 : -1;
  }

  // Sets the file up as the way finds it and watches its folder.
  void prepare(Way way) {
    std::string file = file_of(way);
    std::filesystem::remove(file);
    if (way != kMadeProfile) write_text(file, "[s]\nk = old\n");
    if (way == kLink) {
      std::filesystem::remove(path("user/link.ini"));
      ASSERT_EQ(symlink(file.c_str(), path("user/link.ini").c_str()), 0);
    }
    setenv("FILEDSNPATH", path("dsn").c_str(), 1);
    std::string folder = std::filesystem::path(file).parent_path();
    ASSERT_EQ(stat(folder.c_str(), &folder_status), 0);
    watched_file = file;
    folder_flushes.clear();
    watching = true;
  }
};

const struct {
  const char* what;
  Way way;
} kWays[] = {
    {"a save", kSave},
    {"an installer write", kProfile},
    {"an installer write that makes the file", kMadeProfile},
    {"a file data source", kFileDsn},
    {"a save through a link in another folder", kLink},
};

// The folder is flushed once the new text stands in it.
TEST_F(Durability, TheFolderIsFlushedAfterTheRename) {
  for (const auto& w : kWays) {
    SCOPED_TRACE(w.what);
    prepare(w.way);
    EXPECT_EQ(write(w.way), 0);
    watching = false;
    EXPECT_EQ(read_text(file_of(w.way)), "[s]\nk = v\n");
    ASSERT_FALSE(folder_flushes.empty()) << "the folder was not flushed";
    EXPECT_EQ(folder_flushes.back(), "[s]\nk = v\n");
  }
}

// A folder that cannot be flushed, whether the file system does not flush
// folders (EINVAL) or the flush fails (EIO), fails nothing: once renamed the
// new text stands, the write is done, and a file the write made stays.
TEST_F(Durability, AFolderThatCannotBeFlushed) {
  for (const auto& w : kWays) {
    for (int error : {EINVAL, EIO}) {
      SCOPED_TRACE(std::string(w.what) + ", errno " + std::to_string(error));
      prepare(w.way);
      fail_folder = error;
      int rc = write(w.way);
      watching = false;
      fail_folder = 0;
      EXPECT_FALSE(folder_flushes.empty());
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(read_text(file_of(w.way)), "[s]\nk = v\n");
      if (w.way != kSave && w.way != kLink) {
        EXPECT_EQ(errors(), std::vector<int>{});
      }
    }
  }
}

// In the mode of both scopes a user's write whose folder flush fails (EIO) is
// done as well, with a file name or without: it answers TRUE, and the key goes
// nowhere else (the system's odbc.ini, which every user reads, stays as it
// was). A user's file the write made stays.
TEST_F(Durability, AFailedFlushSendsNoKeyToTheSystemsFile) {
  const std::string system_text = "[t]\nu = 1\n";
  for (const char* name : {"odbc.ini", static_cast<const char*>(nullptr)}) {
    for (Way way : {kProfile, kMadeProfile}) {
      SCOPED_TRACE(std::string(name ? name : "null") + (way == kMadeProfile ? ", made by the write" : ""));
      write_text(sys_ini_, system_text);
      prepare(way);
      fail_folder = EIO;
      ASSERT_TRUE(SQLSetConfigMode(ODBC_BOTH_DSN));
      BOOL ok = SQLWritePrivateProfileString("s", "k", "v", name);
      std::vector<int> why = errors();
      watching = false;
      fail_folder = 0;
      EXPECT_FALSE(folder_flushes.empty());
      EXPECT_TRUE(ok);
      EXPECT_EQ(why, std::vector<int>{});
      EXPECT_EQ(read_text(user_ini_), "[s]\nk = v\n");
      EXPECT_EQ(read_text(sys_ini_), system_text);
    }
  }
}

}  // namespace
