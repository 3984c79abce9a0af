// Reads share one parsed copy of each file: an unchanged file is read once,
// its status asked at each read (once per lookup sequence within one); a
// change is seen at the next check, a write of this process at once, even a
// same-size rewrite right after a read.
#include "odbcconfig/config.h"
#include "odbcconfig/config_internal.h"
#include "odbcconfig/installer.h"
#include "fixtures/odbc_env/odbc_env.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using odbcconfig_test::write_text;

using Io = test_support::IniIo;
using test_support::ini_io;

class IniCache : public odbcconfig_test::OdbcEnv {
 protected:
  void TearDown() override {
    _zolandm_config_mode = ODBC_BOTH_DSN;
    _zolandm_config_scope = 0;
    OdbcEnv::TearDown();
  }
  std::string get(const char* section, const char* key, const char* def = "") {
    char buf[256];
    SQLSetConfigMode(ODBC_BOTH_DSN);
    int n = SQLGetPrivateProfileString(section, key, def, buf, sizeof buf, "odbc.ini");
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
  void age(const std::string& path) { ASSERT_TRUE(test_support::age_file(path)); }
};

TEST_F(IniCache, UnchangedFileIsReadOnceAndCheckedAtEachRead) {
  write_text(user_ini_, "[pg]\nDriver = /a.so\nPort = 5432\n");
  age(user_ini_);
  Io before = ini_io();
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(get("pg", "Driver"), "/a.so");
    EXPECT_EQ(get("pg", "Port"), "5432");
  }
  Io after = ini_io();
  EXPECT_EQ(after.reads - before.reads, 1u);
  EXPECT_EQ(after.stats - before.stats, 20u);
}

TEST_F(IniCache, LookupSequenceChecksEachFileOnce) {
  write_text(user_ini_, "[pg]\nDriver = /a.so\n");
  write_text(sys_ini_, "[pg]\nPort = 5432\n");
  age(user_ini_);
  age(sys_ini_);
  Io before = ini_io();
  {
    odbcconfig::LookupSequence outer;
    odbcconfig::LookupSequence inner;  // sequences nest
    for (int i = 0; i < 10; i++) {
      EXPECT_EQ(get("pg", "Driver"), "/a.so");
      EXPECT_EQ(get("pg", "Port"), "5432");  // the user file lacks it: the system file
    }
  }
  Io after = ini_io();
  EXPECT_EQ(after.reads - before.reads, 2u);
  EXPECT_EQ(after.stats - before.stats, 2u);
  // After the sequence every read checks again.
  EXPECT_EQ(get("pg", "Driver"), "/a.so");
  EXPECT_EQ(ini_io().stats - after.stats, 1u);
}

TEST_F(IniCache, ChangesAreSeen) {
  struct Case {
    const char* what;
    bool recent;          // rewritten right after the read, within the file clock's resolution
    bool times_put_back;  // the rewrite's access and modification times set back to the first text's
  } cases[] = {
      {"same-size rewrite that keeps the modification time", true, true},
      {"same-size rewrite of a file left long ago", false, false},
      {"same-size rewrite of a file left long ago, its times put back", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(user_ini_, "[pg]\nDriver = /a.so\n");
    if (!c.recent) age(user_ini_);
    if (c.recent) {
      // Stamped a minute ahead: still recent when the read below comes late
      // on a busy machine.
      timespec ahead[2];
      clock_gettime(CLOCK_REALTIME, &ahead[0]);
      ahead[0].tv_sec += 60;
      ahead[1] = ahead[0];
      ASSERT_EQ(utimensat(AT_FDCWD, user_ini_.c_str(), ahead, 0), 0);
    }
    struct stat st;
    ASSERT_EQ(stat(user_ini_.c_str(), &st), 0);
    EXPECT_EQ(get("pg", "Driver"), "/a.so");
    write_text(user_ini_, "[pg]\nDriver = /b.so\n");  // same size, same inode
    if (c.times_put_back) {
      // Recent: a coarse file clock may give the rewrite the very times of the first text.
      timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, user_ini_.c_str(), times, 0), 0);
      struct stat now;
      ASSERT_EQ(stat(user_ini_.c_str(), &now), 0);
      ASSERT_EQ(now.st_ino, st.st_ino);
      ASSERT_EQ(now.st_size, st.st_size);
      ASSERT_EQ(now.st_mtim.tv_sec, st.st_mtim.tv_sec);
      ASSERT_EQ(now.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
    }
    EXPECT_EQ(get("pg", "Driver"), "/b.so");
  }
}

TEST_F(IniCache, OwnWritesAreSeenWithinASequence) {
  write_text(user_ini_, "[pg]\nDriver = /a.so\n");
  age(user_ini_);
  odbcconfig::LookupSequence seq;
  EXPECT_EQ(get("pg", "Driver"), "/a.so");
  SQLSetConfigMode(ODBC_BOTH_DSN);
  ASSERT_TRUE(SQLWritePrivateProfileString("pg", "Driver", "/longer/b.so", "odbc.ini"));
  EXPECT_EQ(get("pg", "Driver"), "/longer/b.so");
}

TEST_F(IniCache, RemovedFileGivesTheDefault) {
  write_text(user_ini_, "[pg]\nDriver = /a.so\n");
  EXPECT_EQ(get("pg", "Driver", "x"), "/a.so");
  ASSERT_EQ(std::remove(user_ini_.c_str()), 0);
  EXPECT_EQ(get("pg", "Driver", "x"), "x");
}

// A copy is freed once a newer text replaces it in the cache or its file goes, while other
// threads may still be reading it: every read keeps the copy it uses alive (under
// AddressSanitizer a read of a freed copy fails this test), and the reads of one lookup
// sequence all see the same text. Readers in and out of sequences run beside a writer that
// replaces the file, removes it and writes it through the installer, and an editor that saves
// it through the configuration object, which takes no installer lock, and a thread that drops
// the file's copy as each save does, as often as it can.
TEST_F(IniCache, ReadersKeepTheCopyTheyUseWhileItIsReplacedOrDropped) {
  const std::string texts[] = {"[pg]\nDriver = /a.so\n", "[pg]\nDriver = /b.so\n",
                               "[pg]\nDriver = /longer/c.so\n; and a comment\n"};
  write_text(user_ini_, texts[0]);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread writer([&] {
    const std::string temp = user_ini_ + ".new";
    for (int i = 0; !stop; i++) {
      switch (i % 4) {
        case 0:  // removed: the cache drops its copy
          std::remove(user_ini_.c_str());
          break;
        case 3: {  // written through the store, which forgets its copy
          SQLSetConfigMode(ODBC_USER_DSN);
          SQLWritePrivateProfileString("pg", "Driver", "/w.so", "odbc.ini");
          break;
        }
        default:  // replaced whole: the next check reads the new text
          write_text(temp, texts[i % 3]);
          std::rename(temp.c_str(), user_ini_.c_str());
      }
      std::this_thread::yield();
    }
  });
  std::thread editor([&] {
    while (!stop) {
      zolandm_config* config = nullptr;
      if (_zolandm_cfg_open(&config, user_ini_.c_str(), 0) == 0) {
        _zolandm_cfg_set(config, "pg", "Driver", "/w.so");
        _zolandm_cfg_save(config);
        _zolandm_cfg_free(config);
      }
    }
  });
  std::thread dropper([&] {
    while (!stop) {
      odbcconfig::forget_cached_file(user_ini_.c_str());
      std::this_thread::yield();
    }
  });
  auto valid = [](const std::string& v) {
    return v == "/a.so" || v == "/b.so" || v == "/longer/c.so" || v == "/w.so" || v == "none";
  };
  auto user_get = [](const char* key) {
    char buf[64];
    SQLSetConfigMode(ODBC_USER_DSN);
    int n = SQLGetPrivateProfileString("pg", key, "none", buf, sizeof buf, "odbc.ini");
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int r = 0; r < 3; r++) {
    readers.emplace_back([&, r] {
      for (int i = 0; i < 3000; i++) {
        if ((i + r) % 2 == 0) {
          if (!valid(user_get("Driver"))) bad++;
        } else {
          odbcconfig::LookupSequence seq;
          std::string first = user_get("Driver");
          if (!valid(first) || user_get("Driver") != first) bad++;
        }
        reads++;
      }
    });
  }
  for (std::thread& t : readers) t.join();
  stop = true;
  writer.join();
  editor.join();
  dropper.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(reads.load(), 9000);
}

}  // namespace
