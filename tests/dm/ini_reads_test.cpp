// What a connect asks of the file system for the ini files: each file is read
// at most once while it does not change, its status asked once per connect,
// and a file that changes between connects is read again.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/odbc_env/dm_test_env.h"
#include "fixtures/support/odbc_config.h"

namespace {

using namespace dmtest;

const char* const kFiles[] = {"odbc.ini", "odbcinst.ini", "sys-odbc.ini", "sys-odbcinst.ini"};

using Io = test_support::IniIo;
using test_support::ini_io;

class IniReads : public DmTest {
 protected:
  // The files as an administrator left them an hour ago.
  void age_files() {
    for (const char* f : kFiles) ASSERT_TRUE(test_support::age_file(ini.path(f))) << f;
  }
  // Connects to `dsn` and disconnects; what that cost.
  Io connect_once(const char* dsn) {
    Io before = ini_io();
    EXPECT_EQ(connect(dsn), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    Io after = ini_io();
    return {after.stats - before.stats, after.reads - before.reads};
  }
};

TEST_F(IniReads, UnchangedFilesAreReadOnceAndCheckedOncePerConnect) {
  // The data source names its driver through odbcinst.ini; the system files
  // answer the keys the user's files lack.
  ini.odbcinst_ini("[Fake]\nDriver = " + fake_driver("odbc3") + "\nCPTimeout = 0\n");
  ini.write("sys-odbcinst.ini", "[Other]\nDriver = /nowhere.so\n");
  ini.odbc_ini("[ODBC Data Sources]\nfake = Fake\n\n[fake]\nDriver = Fake\n");
  ini.write("sys-odbc.ini", "[fake]\nThreadManager = 1\n");
  age_files();

  Io first = connect_once("fake");
  EXPECT_LE(first.reads, 4u) << "each of the four files at most once";
  for (int i = 0; i < 5; i++) {
    Io again = connect_once("fake");
    EXPECT_EQ(again.reads, 0u) << "connect " << i + 2;
    EXPECT_LE(again.stats, 4u) << "connect " << i + 2;
  }
}

TEST_F(IniReads, AFileChangedBetweenConnectsIsReadAgain) {
  fake_dsn("fake", "odbc3");
  age_files();
  ASSERT_EQ(connect_once("fake").reads <= 4u, true);
  EXPECT_EQ(connect_once("fake").reads, 0u);

  // Same size, same inode, new text: the data source now names another driver.
  odbc_ini_text.clear();
  fake_dsn("fake", "odbc2");
  EXPECT_EQ(connect(("fake")), SQL_SUCCESS);
  EXPECT_FALSE(fake_log("odbc2").empty()) << "the connect used the new text";
}

// "No such data source" is final without reading the files again: their copies are the files'
// texts while their status holds. A client naming a missing data source costs the connects to
// known ones nothing, and itself reads no file that did not change.
TEST_F(IniReads, AMissingDataSourceReadsNoUnchangedFile) {
  ini.odbcinst_ini("[Fake]\nDriver = " + fake_driver("odbc3") + "\n");
  ini.odbc_ini("[ODBC Data Sources]\nfake = Fake\n\n[fake]\nDriver = Fake\n");
  age_files();
  connect_once("fake");
  for (int i = 0; i < 3; i++) {
    Io before = ini_io();
    EXPECT_EQ(connect("nosuch"), SQL_ERROR);
    EXPECT_EQ(states(nullptr, dbc, nullptr), std::vector<std::string>{"IM002"});
    Io missing{ini_io().stats - before.stats, ini_io().reads - before.reads};
    EXPECT_EQ(missing.reads, 0u) << "round " << i;
    EXPECT_LE(missing.stats, 4u) << "round " << i;
    Io known = connect_once("fake");
    EXPECT_EQ(known.reads, 0u) << "round " << i;
    EXPECT_LE(known.stats, 4u) << "round " << i;
  }
}

// A copy is trusted while its file's status is unchanged, and a file rewritten in place with
// the same size and its times put back has not kept its status (its change time moved): the
// next connect finds the data source the file now holds, however soon it comes.
TEST_F(IniReads, ADataSourceMissingFromAKeptCopyIsLookedUpInTheFile) {
  const std::string driver = "Driver = " + fake_driver("odbc3") + "\n";
  const std::string file = ini.path("odbc.ini");
  struct Way {
    const char* name;
    std::function<SQLRETURN()> connect;
  };
  const Way ways[] = {
      {"SQLConnect", [&] { return connect("fake"); }},
      {"SQLDriverConnect",
       [&] {
         return SQLDriverConnect(dbc, nullptr, U("DSN=fake"), SQL_NTS, nullptr, 0, nullptr,
                                 SQL_DRIVER_NOPROMPT);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // An old file without the data source, and its copy kept.
    ini.odbc_ini("[fakX]\n" + driver);
    ASSERT_TRUE(test_support::age_file(file));
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    EXPECT_EQ(way.connect(), SQL_ERROR);
    // Rewritten in place with the data source: same inode, same size, its times put back.
    ini.odbc_ini("[fake]\n" + driver);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(way.connect(), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  }
}

// An administrator's tool that appends a section to odbc.ini and cuts it back, in place, every
// millisecond, beside threads that connect to a data source every version of the file holds:
// a read the writer cuts short or grows is read again, and no connect fails.
TEST_F(IniReads, ConnectsBesideAWriterThatCutsTheFileInPlaceAllWork) {
  const std::string base = "[fake]\nDriver = " + fake_driver("odbc3") + "\nThreadManager = On\n";
  const std::string file = ini.path("odbc.ini");
  ini.odbc_ini(base);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string extra = "\n[extra]\nKey = " + std::string(200, 'x') + "\n";
    while (!stop) {
      int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0) break;
      (void)!write(fd, extra.data(), extra.size());
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      (void)!ftruncate(fd, static_cast<off_t>(base.size()));
      close(fd);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::atomic<int> connects{0};
  std::mutex failed_mu;
  std::vector<std::string> failed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; t++) {
    clients.emplace_back([&] {
      SQLHENV cenv = nullptr;
      SQLHDBC cdbc = nullptr;
      if (SQLAllocEnv(&cenv) != SQL_SUCCESS || SQLAllocConnect(cenv, &cdbc) != SQL_SUCCESS) {
        std::lock_guard<std::mutex> lock(failed_mu);
        failed.push_back("no handles");
        return;
      }
      while (std::chrono::steady_clock::now() < deadline) {
        SQLRETURN rc = SQLConnect(cdbc, U("fake"), SQL_NTS, U("u"), SQL_NTS, U("p"), SQL_NTS);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
          std::string why;
          for (const Diag& d : errors(nullptr, cdbc, nullptr)) why += d.state + " " + d.text + "; ";
          std::lock_guard<std::mutex> lock(failed_mu);
          failed.push_back(why);
          continue;
        }
        connects++;
        SQLDisconnect(cdbc);
      }
      SQLFreeConnect(cdbc);
      SQLFreeEnv(cenv);
    });
  }
  for (std::thread& t : clients) t.join();
  stop = true;
  writer.join();
  EXPECT_GT(connects.load(), 0);
  EXPECT_TRUE(failed.empty()) << failed.size() << " failed connects, the first: " << failed.front();
}

}  // namespace
