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
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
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

// A writer that rewrites the file in place while it is read: the read that met it (cut short,
// or a text of the wrong size) is read again, and the reader gets the whole new text. The hook
// runs once the read has taken the file's status and before it reads.
std::string gRewritePath;
std::string gRewriteText;
std::atomic<int> gRewrites{0};

void rewrite_in_place(const char* path) {
  if (gRewritePath != path || gRewrites.fetch_add(1) != 0) return;
  int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  (void)!write(fd, gRewriteText.data(), gRewriteText.size());
  close(fd);
}

TEST_F(IniCache, AFileRewrittenUnderItsReadIsReadAgain) {
  const std::string first = "[pg]\nDriver = /a.so\nPort = 5432\nLast = first\n";
  struct Case {
    const char* what;
    std::string text;
    const char* last;
  } cases[] = {
      {"cut short", "[pg]\nLast = short\n", "short"},
      {"grown", "[pg]\nDriver = /a.so\nPort = 5432\nPadding = some text to grow it\nLast = grown\n", "grown"},
      {"the same size", "[pg]\nDriver = /b.so\nPort = 5433\nLast = fresh\n", "fresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(user_ini_, first);
    age(user_ini_);
    gRewritePath = user_ini_;
    gRewriteText = c.text;
    gRewrites = 0;
    _zolandm_cfg_set_read_hook(rewrite_in_place);
    std::string last = get("pg", "Last", "none");
    _zolandm_cfg_set_read_hook(nullptr);
    EXPECT_GE(gRewrites.load(), 2) << "not read again";
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(get("pg", "Last", "none"), c.last);
  }
}

// A file system whose status lags behind the file (attribute caching, as on NFS) tells the
// size of the text before a rewrite while the read meets the new, shorter one: a read that
// came short of the size it was told is read again, though the status held still across it.
// The status hook shows the file's first status every time; the read hook cuts the file short
// under the first read and puts it back whole before the second.
std::string gLagPath;
std::string gLagText;
struct stat gLagStatus {};
std::atomic<int> gLagReads{0};

void status_as_first(const char* path, struct stat* st) {
  if (gLagPath == path) *st = gLagStatus;
}

void cut_then_restore(const char* path) {
  if (gLagPath != path) return;
  int read = gLagReads.fetch_add(1);
  if (read == 0) {
    (void)!truncate(path, static_cast<off_t>(gLagText.find("Last")));
  } else if (read == 1) {
    int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return;
    (void)!write(fd, gLagText.data(), gLagText.size());
    close(fd);
  }
}

TEST_F(IniCache, AReadShortOfTheSizeItsStatusToldIsReadAgain) {
  gLagText = "[pg]\nDriver = /a.so\nLast = whole\n";
  write_text(user_ini_, gLagText);
  age(user_ini_);
  gLagPath = user_ini_;
  ASSERT_EQ(stat(user_ini_.c_str(), &gLagStatus), 0);
  gLagReads = 0;
  _zolandm_cfg_set_status_hook(status_as_first);
  _zolandm_cfg_set_read_hook(cut_then_restore);
  std::string last = get("pg", "Last", "none");
  _zolandm_cfg_set_read_hook(nullptr);
  _zolandm_cfg_set_status_hook(nullptr);
  EXPECT_EQ(gLagReads.load(), 2) << "the short read was taken for the file";
  EXPECT_EQ(last, "whole");
}

// Within a lookup sequence a file that was not there stays not there, though it is made
// meanwhile: the driver's reads during its connect see the files its connect was made by.
TEST_F(IniCache, AbsenceIsPinnedForTheSequence) {
  const std::string other = path("other.ini");
  const std::string dsn = path("dsn/fresh.dsn");
  ASSERT_EQ(std::remove(user_ini_.c_str()), 0);
  struct Case {
    const char* what;
    std::string file;  // made during the sequence
    std::function<std::string()> read;
  } cases[] = {
      {"a file named by its path", other,
       [&] {
         char buf[64];
         SQLSetConfigMode(ODBC_USER_DSN);
         int n = SQLGetPrivateProfileString("s", "k", "none", buf, sizeof buf, other.c_str());
         return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
       }},
      {"the user's odbc.ini", user_ini_, [&] { return get("s", "k", "none"); }},
      {"a file data source", dsn,
       [&] {
         char buf[64] = "";
         WORD n = 0;
         if (!SQLReadFileDSN("fresh", "s", "k", buf, sizeof buf, &n)) return std::string("none");
         return std::string(buf, n);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      odbcconfig::LookupSequence seq;
      if (c.file == dsn) {
        EXPECT_EQ(_zolandm_file_dsn_load("fresh"), ENOENT);
      } else {
        EXPECT_EQ(c.read(), "none");
      }
      write_text(c.file, "[s]\nk = v\n");
      EXPECT_EQ(c.read(), "none");
    }
    EXPECT_EQ(c.read(), "v");
  }
}

// A file system that stamps changes with the coarse clock gives a rewrite in the same tick as
// the read before it the very status of the text read: the copy that read made must not be
// trusted. The seam shows every status of the file with the change and modification times
// `gStamp`, a tick of the coarse clock.
std::string gStampPath;
timespec gStamp{};

void stamp_coarsely(const char* path, struct stat* st) {
  if (gStampPath != path) return;
  st->st_ctim = gStamp;
  st->st_mtim = gStamp;
}

TEST_F(IniCache, ARewriteInTheSameTickOfACoarseFileClockIsSeen) {
  gStampPath = user_ini_;
  int same_tick = 0;
  for (int i = 0; i < 1000 && same_tick < 5; i++) {
    std::string a = "[pg]\nDriver = /a" + std::to_string(i % 10) + ".so\n";
    std::string b = "[pg]\nDriver = /b" + std::to_string(i % 10) + ".so\n";
    clock_gettime(CLOCK_REALTIME_COARSE, &gStamp);
    write_text(user_ini_, a);
    _zolandm_cfg_set_status_hook(stamp_coarsely);
    std::string first = get("pg", "Driver");
    write_text(user_ini_, b);  // same size, same inode, and as stamped the same times
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    bool within = now.tv_sec == gStamp.tv_sec && now.tv_nsec == gStamp.tv_nsec;
    std::string second = get("pg", "Driver");
    _zolandm_cfg_set_status_hook(nullptr);
    ASSERT_EQ(first, a.substr(14, 6));
    // Only where the clock had not moved on could a real file system stamp b as a.
    if (!within) continue;
    same_tick++;
    EXPECT_EQ(second, b.substr(14, 6));
  }
  EXPECT_GT(same_tick, 0) << "no rewrite came within one tick of the coarse clock";
}
}  // namespace
