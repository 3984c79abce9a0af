// Connects whose ini files cannot be read: the answer names the cause the read met (08001
// with its reason, never "data source not found"), and the first connect once the files can
// be read again works. The reads fail through the store's seam, in order, and for real in a
// child process whose descriptor table is full.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dm/dm_internal.h"
#include "dmtrace/trace.h"
#include "dmtrace/trace_capture.h"
#include "fixtures/odbc_env/dm_test_env.h"
#include "fixtures/support/odbc_config.h"
#include "odbcconfig/config.h"
#include "odbcinst.h"

namespace {

using namespace dmtest;

// The next `count` opens of ini files (by default every one) fail with `error` while the
// object lives.
class FailingOpens {
 public:
  explicit FailingOpens(int error, int count = 1 << 30) { _zolandm_cfg_fail_opens(count, error); }
  ~FailingOpens() { _zolandm_cfg_fail_opens(0, 0); }
  FailingOpens(const FailingOpens&) = delete;
  FailingOpens& operator=(const FailingOpens&) = delete;
};

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }
// A browse that reached its driver asks for more.
bool went_on(SQLRETURN rc) { return ok(rc) || rc == SQL_NEED_DATA; }

struct Way {
  const char* name;
  std::function<SQLRETURN(SQLHDBC, const std::string& dsn)> connect;
};

const Way kWays[] = {
    {"SQLConnect",
     [](SQLHDBC dbc, const std::string& dsn) {
       return SQLConnect(dbc, U(dsn), SQL_NTS, U("u"), SQL_NTS, U("p"), SQL_NTS);
     }},
    {"SQLDriverConnect",
     [](SQLHDBC dbc, const std::string& dsn) {
       return SQLDriverConnect(dbc, nullptr, U("DSN=" + dsn), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT);
     }},
    {"SQLBrowseConnect",
     [](SQLHDBC dbc, const std::string& dsn) {
       return SQLBrowseConnect(dbc, U("DSN=" + dsn), SQL_NTS, nullptr, 0, nullptr);
     }},
};

class UnreadableIni : public DmTest {
 protected:
  // The one diagnostic a failed connect left, as "STATE text".
  std::string failure() {
    std::vector<Diag> got = errors(nullptr, dbc, nullptr);
    std::string out;
    for (const Diag& d : got) out += (out.empty() ? "" : " | ") + d.state + " " + d.text;
    return out;
  }
};

TEST_F(UnreadableIni, EachConnectNamesTheReadsCauseAndTheNextConnectWorks) {
  struct Cause {
    int error;
    const char* text;
  };
  for (const Way& way : kWays) {
    for (Cause cause : {Cause{EMFILE, "Too many open files"}, Cause{EACCES, "Permission denied"}}) {
      SCOPED_TRACE(std::string(way.name) + " " + cause.text);
      // Written now: the connect must open the file to read it.
      odbc_ini_text.clear();
      fake_dsn("fake", "odbc3", "Description = " + std::to_string(cause.error) + way.name + "\n");
      {
        FailingOpens failing(cause.error);
        EXPECT_EQ(way.connect(dbc, "fake"), SQL_ERROR);
      }
      std::string why = failure();
      EXPECT_EQ(why.rfind("08001 ", 0), 0u) << why;
      EXPECT_NE(why.find(std::string("The ODBC configuration files could not be read: ") + cause.text),
                std::string::npos)
          << why;
      EXPECT_EQ(why.find("IM002"), std::string::npos) << why;
      // The files can be read again: the same handle connects at once.
      SQLRETURN rc = way.connect(dbc, "fake");
      EXPECT_TRUE(went_on(rc)) << rc << " " << failure();
      EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    }
  }
}

TEST_F(UnreadableIni, ReadableFilesWithoutTheDataSourceStillAnswerIM002) {
  fake_dsn("fake", "odbc3");
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    EXPECT_EQ(way.connect(dbc, "nosuch"), SQL_ERROR);
    std::string why = failure();
    EXPECT_EQ(why.rfind("IM002 ", 0), 0u) << why;
  }
}

TEST_F(UnreadableIni, AnUnreadableDriverSectionIsNotAMissingDriver) {
  // The data source names its driver by name; odbc.ini is cached and old, so only
  // odbcinst.ini, written anew, needs an open.
  ini.odbc_ini("[fake]\nDriver = Fake\n");
  ini.odbcinst_ini("[Fake]\nDriver = " + fake_driver("odbc3") + "\n");
  ASSERT_TRUE(test_support::age_file(ini.path("odbc.ini")));
  ASSERT_TRUE(ok(kWays[0].connect(dbc, "fake"))) << failure();
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    // Written anew for each way: its connect must open the file.
    ini.odbcinst_ini("[Fake]\nDriver = " + fake_driver("odbc3") + "\nDescription = " + way.name + "\n");
    {
      FailingOpens failing(EMFILE);
      EXPECT_EQ(way.connect(dbc, "fake"), SQL_ERROR);
    }
    std::string why = failure();
    EXPECT_EQ(why.rfind("08001 ", 0), 0u) << why;
    EXPECT_NE(why.find("could not be read: Too many open files"), std::string::npos) << why;
    SQLRETURN rc = way.connect(dbc, "fake");
    EXPECT_TRUE(went_on(rc)) << rc << " " << failure();
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  }
}

TEST_F(UnreadableIni, TheManagersLookupsIgnoreTheApplicationsConfigurationMode) {
  // The data source is the user's; the application asked for the system's files for its own
  // next read, which the connect must neither use nor take from it.
  fake_dsn("fake", "odbc3");
  ASSERT_TRUE(SQLSetConfigMode(ODBC_SYSTEM_DSN));
  EXPECT_TRUE(ok(kWays[0].connect(dbc, "fake"))) << failure();
  UWORD mode = 99;
  EXPECT_TRUE(SQLGetConfigMode(&mode));
  EXPECT_EQ(mode, ODBC_SYSTEM_DSN);
  ASSERT_TRUE(SQLSetConfigMode(ODBC_BOTH_DSN));
}

// A connect that cannot read every key of its configuration goes no further, whichever key's
// read met the failure: a data source that asks for serialised calls is never called from two
// threads at once because its ThreadManager read failed. The next N opens of an ini file fail,
// for N from 0 to 10, with every file rewritten (so that the connect must open each) or only
// the system's: each row answers 08001 with the cause, or succeeds with every key as written.
TEST_F(UnreadableIni, EveryKeyAsWrittenOr08001) {
  const std::string trace = ini.path("fake.trace");
  auto write_files = [&](bool user, int round) {
    // A comment of the round's length keeps each rewrite a change.
    std::string stamp = "; " + std::string(static_cast<size_t>(round % 7 + 1), 'x') + "\n";
    if (user) {
      ini.odbc_ini(stamp + "[fake]\nDriver = Fake\nThreadManager = On\nTraceFile = " + trace + "\n");
      ini.odbcinst_ini(stamp + "[Fake]\nDriver = " + fake_driver("odbc3") + "\nCPTimeout = 7\n");
    }
    // What the user's files lack comes from the system's.
    ini.write("sys-odbc.ini", stamp + "[fake]\nUnloadSafe = 0\n");
    ini.write("sys-odbcinst.ini", stamp + "[Fake]\nCPProbe = SELECT 1\n");
  };
  int round = 0;
  for (const Way& way : kWays) {
    for (bool user : {true, false}) {
      for (int failing = 0; failing <= 10; failing++) {
        SCOPED_TRACE(std::string(way.name) + (user ? " all files" : " system files") + ", failing opens " +
                     std::to_string(failing));
        // A fresh environment: a driver record keeps the serialisation its first connect read.
        ASSERT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
        ASSERT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
        // Written after the environment's own read of the files: the connect must open each.
        write_files(true, round);
        if (!user) {
          // The user's files read and kept; only the system's changed since.
          for (const char* f : {"odbc.ini", "odbcinst.ini"}) ASSERT_TRUE(test_support::age_file(ini.path(f)));
          ASSERT_TRUE(went_on(way.connect(dbc, "fake"))) << failure();
          ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
          write_files(false, round + 3);
        }
        round++;
        SQLRETURN rc;
        {
          FailingOpens failing_opens(EMFILE, failing);
          rc = way.connect(dbc, "fake");
        }
        auto* conn = static_cast<zolandm_dbc*>(dbc);
        if (rc == SQL_ERROR) {
          std::string why = failure();
          EXPECT_EQ(why.rfind("08001 ", 0), 0u) << why;
          EXPECT_NE(why.find("could not be read: Too many open files"), std::string::npos) << why;
          EXPECT_GT(failing, 0);
          continue;
        }
        ASSERT_TRUE(went_on(rc)) << rc << " " << failure();
        EXPECT_EQ(failing, 0) << "a read failed and the connect went on";
        ASSERT_NE(conn->driver, nullptr);
        EXPECT_EQ(conn->driver->thread_safe, 0) << "ThreadManager = On";
        EXPECT_EQ(conn->cp_timeout, 7);
        EXPECT_STREQ(conn->cp_probe ? conn->cp_probe : "", "SELECT 1");
        EXPECT_STREQ(_zolandm_trace_template ? _zolandm_trace_template : "", trace.c_str());
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
      }
    }
  }
}

// In both scopes the system's file is read only where the user's file gave nothing; a user's
// file that is there but cannot be read gives nothing of its own, and its data sources and
// drivers must not become the system's ones of the same name.
TEST_F(UnreadableIni, AnUnreadableUserFileNeverHandsTheConnectToTheSystems) {
  struct Case {
    const char* what;
    std::string user_ini, system_ini, user_inst, system_inst;
    const char* rewritten;  // the user's file that the connect must open
  } cases[] = {
      {"data source", "[dup]\nDriver = " + fake_driver("odbc3") + "\n",
       "[dup]\nDriver = " + fake_driver("odbc2") + "\n", "", "", "odbc.ini"},
      {"driver section", "[dup]\nDriver = Dup\n", "", "[Dup]\nDriver = " + fake_driver("odbc3") + "\n",
       "[Dup]\nDriver = " + fake_driver("odbc2") + "\n", "odbcinst.ini"},
  };
  for (const Case& c : cases) {
    for (const Way& way : kWays) {
      SCOPED_TRACE(std::string(c.what) + " " + way.name);
      ini.odbc_ini(c.user_ini);
      ini.write("sys-odbc.ini", c.system_ini);
      ini.odbcinst_ini(c.user_inst);
      ini.write("sys-odbcinst.ini", c.system_inst);
      for (const char* f : {"odbc.ini", "sys-odbc.ini", "odbcinst.ini", "sys-odbcinst.ini"})
        ASSERT_TRUE(test_support::age_file(ini.path(f)));
      // Read once: the user's data source and driver.
      ASSERT_TRUE(went_on(way.connect(dbc, "dup"))) << failure();
      ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
      ASSERT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
      ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
      fake_log_clear("odbc2");
      // The user's file changed: only it needs an open, and every one fails.
      ini.write(c.rewritten, ini.read(c.rewritten) + "; again\n");
      {
        FailingOpens failing(EMFILE);
        EXPECT_EQ(way.connect(dbc, "dup"), SQL_ERROR);
      }
      std::string why = failure();
      EXPECT_EQ(why.rfind("08001 ", 0), 0u) << why;
      EXPECT_NE(why.find("Too many open files"), std::string::npos) << why;
      EXPECT_TRUE(fake_log("odbc2").empty()) << "the system's driver was loaded";
      EXPECT_FALSE(library_loaded(fake_driver("odbc2")));
      ASSERT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
      ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
    }
  }
}

// Everything a child writes on its end of a pipe; closes ours.
std::string drain(int fd) {
  std::string got;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fd);
  return got;
}

// Runs `body` in a child process as the user nobody when the test runs as root (root reads
// whatever the modes say); what it wrote on its pipe.
std::string as_another_user(const std::function<std::string()>& body) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return "no child";
  if (pid == 0) {
    close(out[0]);
    std::string verdict = "not nobody";
    if (geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0)) verdict = body();
    (void)!write(out[1], verdict.data(), verdict.size());
    // No clean-up that could look like the parent's leaks.
    _exit(0);
  }
  close(out[1]);
  std::string got = drain(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got;
}

// A connect's answer: "ok", or the return code and the first diagnostic.
std::string answer(SQLHDBC dbc, SQLRETURN rc) {
  if (ok(rc)) return "ok";
  std::vector<Diag> got = errors(nullptr, dbc, nullptr);
  return std::to_string(rc) + (got.empty() ? std::string() : " " + got[0].state + " " + got[0].text);
}

// The connects of a user whose data source and driver are wholly in the user's own files,
// run as that user in a fresh environment: to a data source, to a driver named in the
// connection string, from a file data source, and a pooled one with a live connection waiting.
// Each answer as "way: answer; ".
std::string users_connects() {
  SQLSetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_OFF), 0);
  std::string out;
  auto run = [&](const char* way, const std::function<SQLRETURN(SQLHDBC)>& connect) {
    SQLHENV cenv = nullptr;
    SQLHDBC cdbc = nullptr;
    if (!ok(SQLAllocEnv(&cenv)) || !ok(SQLAllocConnect(cenv, &cdbc))) {
      out += std::string(way) + ": no handles; ";
      return;
    }
    SQLRETURN rc = connect(cdbc);
    out += std::string(way) + ": " + answer(cdbc, rc) + "; ";
    if (ok(rc)) SQLDisconnect(cdbc);
    SQLFreeConnect(cdbc);
    SQLFreeEnv(cenv);
  };
  run("dsn", [](SQLHDBC c) { return SQLConnect(c, U("mine"), SQL_NTS, U("u"), SQL_NTS, U("p"), SQL_NTS); });
  run("driver", [](SQLHDBC c) {
    return SQLDriverConnect(c, nullptr, U("DRIVER={Mine};UID=u"), SQL_NTS, nullptr, 0, nullptr,
                            SQL_DRIVER_NOPROMPT);
  });
  run("file", [](SQLHDBC c) {
    return SQLDriverConnect(c, nullptr, U("FILEDSN=mine"), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  });
  SQLSetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER), 0);
  run("pooled", [&](SQLHDBC c) {
    // The first connection goes back to the pool at its disconnect, and waits there for the
    // second connect.
    SQLRETURN rc = SQLConnect(c, U("mine"), SQL_NTS, U("u"), SQL_NTS, U("p"), SQL_NTS);
    if (!ok(rc)) return rc;
    SQLDisconnect(c);
    return SQLConnect(c, U("mine"), SQL_NTS, U("u"), SQL_NTS, U("p"), SQL_NTS);
  });
  SQLSetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_OFF), 0);
  return out;
}

// A system's odbc.ini or odbcinst.ini that the user may not read (mode 0600, or 0640 with
// another group: a common way to keep the system data sources' passwords from users) is, for
// the user's connects, as if it were not there: the user's own data sources and drivers still
// connect. The user's own files, and any other failure, still answer 08001 with the cause.
TEST_F(UnreadableIni, ASystemFileTheUserMayNotReadIsAsIfItWereNotThere) {
  const std::string driver = fake_driver("odbc3");
  const std::string all_ok = "dsn: ok; driver: ok; file: ok; pooled: ok; ";
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, mode_t>> modes;  // files and their modes (root's)
    int failing;                                        // opens of the rewritten file that fail
    const char* rewritten;                              // written anew: the connect must open it
    std::string want;
  } cases[] = {
      {"the system's odbc.ini 0600", {{"sys-odbc.ini", 0600}}, 0, nullptr, all_ok},
      {"the system's odbcinst.ini 0600", {{"sys-odbcinst.ini", 0600}}, 0, nullptr, all_ok},
      {"both 0640, another group", {{"sys-odbc.ini", 0640}, {"sys-odbcinst.ini", 0640}}, 0, nullptr, all_ok},
      {"the user's odbc.ini 0600", {{"odbc.ini", 0600}}, 0, nullptr, "08001"},
      {"the file data source 0600", {{"mine.dsn", 0600}}, 0, nullptr, "file: -1 08001"},
      {"no descriptor for the system's odbc.ini", {{"sys-odbc.ini", 0666}}, 1 << 20, "sys-odbc.ini", "08001"},
  };
  ASSERT_EQ(chmod(ini.dir().c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ini.odbc_ini("[mine]\nDriver = Mine\n");
    ini.odbcinst_ini("[Mine]\nDriver = " + driver + "\n");
    ini.write("mine.dsn", "[ODBC]\nDRIVER = Mine\nUID = u\n");
    ini.write("sys-odbc.ini", "[secret]\nDriver = Mine\nPWD = hidden\n");
    ini.write("sys-odbcinst.ini", "[Other]\nDriver = /nowhere.so\n");
    for (const char* f : {"odbc.ini", "odbcinst.ini", "mine.dsn", "sys-odbc.ini", "sys-odbcinst.ini"}) {
      ASSERT_EQ(chmod(ini.path(f).c_str(), 0644), 0);
      ASSERT_TRUE(test_support::age_file(ini.path(f)));
    }
    for (const auto& [file, mode] : c.modes) ASSERT_EQ(chmod(ini.path(file).c_str(), mode), 0);
    std::string got = as_another_user([&] {
      if (c.rewritten != nullptr) {
        // The other files' copies are kept; only this one must be opened, and cannot be.
        SQLHENV e = nullptr;
        SQLHDBC d = nullptr;
        SQLAllocEnv(&e);
        SQLAllocConnect(e, &d);
        std::string first = answer(d, SQLConnect(d, U("mine"), SQL_NTS, U("u"), SQL_NTS, U("p"), SQL_NTS));
        if (first != "ok") return "before: " + first;
        SQLDisconnect(d);
        ini.write(c.rewritten, ini.read(c.rewritten) + "; again\n");
        FailingOpens failing(EMFILE, c.failing);
        std::string after = answer(d, SQLConnect(d, U("mine"), SQL_NTS, U("u"), SQL_NTS, U("p"), SQL_NTS));
        return "dsn: " + after;
      }
      return users_connects();
    });
    if (c.want == all_ok) {
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << got;
      EXPECT_NE(got.find("The ODBC configuration files could not be read: "), std::string::npos) << got;
      EXPECT_NE(got.find(c.failing ? "Too many open files" : "Permission denied"), std::string::npos) << got;
    }
  }
}

// A system file found readable whose open is then refused (its mode changed between the two,
// or a security module refused the open) counts as not there, as one the user may not read at
// all does; the user's own file refused so still answers 08001. Only the rewritten file must
// be opened: the others' copies are kept from a connect before.
TEST_F(UnreadableIni, ASystemFileWhoseOpenIsRefusedIsAsIfItWereNotThere) {
  struct Case {
    const char* rewritten;
    bool works;
  } cases[] = {
      {"sys-odbc.ini", true},
      {"sys-odbcinst.ini", true},
      {"odbc.ini", false},
      {"odbcinst.ini", false},
  };
  ini.odbc_ini("[fake]\nDriver = Fake\n");
  ini.odbcinst_ini("[Fake]\nDriver = " + fake_driver("odbc3") + "\n");
  ini.write("sys-odbc.ini", "[secret]\nDriver = Fake\n");
  ini.write("sys-odbcinst.ini", "[Other]\nDriver = /nowhere.so\n");
  for (const Way& way : kWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ", " + c.rewritten + " refused");
      for (const char* f : {"odbc.ini", "odbcinst.ini", "sys-odbc.ini", "sys-odbcinst.ini"})
        ASSERT_TRUE(test_support::age_file(ini.path(f)));
      ASSERT_TRUE(went_on(way.connect(dbc, "fake"))) << failure();
      ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
      ini.write(c.rewritten, ini.read(c.rewritten) + "; again\n");
      SQLRETURN rc;
      {
        FailingOpens failing(EACCES);
        rc = way.connect(dbc, "fake");
      }
      if (c.works) {
        EXPECT_TRUE(went_on(rc)) << rc << " " << failure();
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        continue;
      }
      EXPECT_EQ(rc, SQL_ERROR);
      std::string why = failure();
      EXPECT_EQ(why.rfind("08001 ", 0), 0u) << why;
      EXPECT_NE(why.find("could not be read: Permission denied"), std::string::npos) << why;
    }
  }
}

// The first environment reads the tracing keys of the section ODBC. A read that fails there
// starts no trace, least of all into the default file in a shared folder: tracing stays off
// until a connect that read its files decides it, and then goes to the file configured, with
// both records of that connect. A connect whose first read fails too (its first open) and whose
// own read then works decides it within, and leaves no half record of itself.
TEST_F(UnreadableIni, AFailedReadAtTheEnvironmentsSetUpTracesOnlyWhereConfigured) {
  const std::string trace = ini.path("configured.log");
  fake_dsn("fake", "odbc3", "TraceFile = " + trace + "\n");
  int round = 0;
  for (const Way& way : kWays) {
    for (int failing = 0; failing <= 6; failing++) {
      for (int connect_failing : {0, 1}) {
        if (failing == 0 && connect_failing != 0) continue;
        SCOPED_TRACE(std::string(way.name) + ", failing opens " + std::to_string(failing) + " then " +
                     std::to_string(connect_failing));
        ASSERT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
        ASSERT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
        ASSERT_EQ(_zolandm_trace_enabled, 0);
        std::remove(trace.c_str());
        // Written now: the environment's set-up must open the files.
        ini.odbc_ini(odbc_ini_text + "\n[ODBC]\nTrace = Yes\nTraceFile = " + trace + "\n; " +
                     std::string(static_cast<size_t>(round++ % 7 + 1), 'x') + "\n");
        {
          FailingOpens failing_opens(EMFILE, failing);
          ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
        }
        ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
        if (_zolandm_trace_enabled != 0) {
          EXPECT_EQ(failing, 0) << "a read failed and tracing started";
          EXPECT_STREQ(_zolandm_trace_filename, trace.c_str());
        } else {
          EXPECT_GT(failing, 0);
          EXPECT_FALSE(_zolandm_trace_filename != nullptr &&
                       std::string(_zolandm_trace_filename) == "/tmp/odbc.log");
        }
        // The connect reads the files: tracing is decided, into the file configured.
        SQLRETURN rc;
        {
          FailingOpens failing_opens(EMFILE, connect_failing);
          rc = way.connect(dbc, "fake");
        }
        if (!went_on(rc)) {
          ADD_FAILURE() << rc << " " << failure();
          continue;
        }
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        EXPECT_NE(_zolandm_trace_enabled, 0);
        EXPECT_STREQ(_zolandm_trace_template ? _zolandm_trace_template : "", trace.c_str());
        std::string text = ini.read("configured.log");
        EXPECT_EQ(trace_test::unpaired_records(text, false), "") << text;
        EXPECT_EQ(text.find(std::string(" ENTER ") + way.name + "\n") != std::string::npos,
                  connect_failing == 0)
            << text;
        EXPECT_NE(text.find(" EXIT  SQLDisconnect "), std::string::npos) << text;
      }
    }
  }
}

// A file data source that is there but cannot be read answers 08001 with the cause, like the
// ini files; "Corrupt file data source" is for a file that was read and is none (or is not
// there). The next open of the file ini and data source files fail in turn, with the ini
// files' copies kept (only the data source file must be opened) or with every file rewritten.
TEST_F(UnreadableIni, AFileDataSourceThatCannotBeReadAnswers08001WithTheCause) {
  ini.odbcinst_ini("[Fake]\nDriver = " + fake_driver("odbc3") + "\n");
  auto file_connect = [&] {
    return SQLDriverConnect(dbc, nullptr, U("FILEDSN=f;UID=u"), SQL_NTS, nullptr, 0, nullptr,
                            SQL_DRIVER_NOPROMPT);
  };
  struct Cause {
    int error;
    const char* text;
  };
  int round = 0;
  for (bool all : {false, true}) {
    for (Cause cause : {Cause{EMFILE, "Too many open files"}, Cause{EACCES, "Permission denied"}}) {
      for (int failing = 0; failing <= (all ? 6 : 3); failing++) {
        SCOPED_TRACE(std::string(all ? "every file rewritten" : "the data source file rewritten") + ", " +
                     cause.text + ", failing opens " + std::to_string(failing));
        std::string stamp = "; " + std::string(static_cast<size_t>(round++ % 7 + 1), 'x') + "\n";
        ini.write("f.dsn", stamp + "[ODBC]\nDRIVER = Fake\nPWD = p\n");
        if (all) {
          ini.odbcinst_ini(stamp + "[Fake]\nDriver = " + fake_driver("odbc3") + "\n");
          ini.odbc_ini(stamp);
        } else {
          for (const char* f : {"odbc.ini", "odbcinst.ini", "sys-odbc.ini", "sys-odbcinst.ini"})
            ASSERT_TRUE(test_support::age_file(ini.path(f)));
          // Every ini file's copy kept: read once by a connect that fails for want of a driver.
          SQLDriverConnect(dbc, nullptr, U("DSN=none"), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        }
        SQLRETURN rc;
        {
          FailingOpens failing_opens(cause.error, failing);
          rc = file_connect();
        }
        if (failing == 0) {
          EXPECT_TRUE(ok(rc)) << failure();
          EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
          continue;
        }
        EXPECT_EQ(rc, SQL_ERROR);
        std::string why = failure();
        EXPECT_EQ(why.rfind("08001 ", 0), 0u) << why;
        EXPECT_NE(why.find(std::string("could not be read: ") + cause.text), std::string::npos) << why;
      }
    }
  }
  // Not there, or no file data source: IM015 as before.
  EXPECT_EQ(
      SQLDriverConnect(dbc, nullptr, U("FILEDSN=missing"), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
      SQL_ERROR);
  EXPECT_EQ(failure().rfind("IM015 ", 0), 0u) << failure();
}

// --- real descriptor exhaustion, manager and SQLite driver, in a child process ---

class FullTable : public UnreadableIni {
 protected:
  void SetUp() override {
    if (access(test_support::kSqliteDriver, R_OK) != 0) GTEST_SKIP() << "SQLite ODBC driver not installed";
    UnreadableIni::SetUp();
  }
};

// The child's verdict on its pipe: "ok" or what went wrong.
void report(int fd, const std::string& text) {
  std::string line = text + "\n";
  (void)!write(fd, line.data(), line.size());
}

TEST_F(FullTable, ConnectsWhileFullAnswer08001AndTheFirstAfterAFreedDescriptorWorks) {
  sqlite_marker_source();
  if (HasFatalFailure()) return;
  // Written again: the child's first reads must open the file.
  ini.odbc_ini("[lite]\nDriver = SQLite3\nDatabase = " + ini.path("lite.db") + "\nDescription = again\n");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(out[0]);
    // Fresh handles of the child's own; the table full to the last slot.
    SQLHENV cenv = nullptr;
    SQLHDBC cdbc = nullptr;
    if (!ok(SQLAllocEnv(&cenv)) || !ok(SQLAllocConnect(cenv, &cdbc))) {
      report(out[1], "no handles");
      _exit(1);
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 128;
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    std::string verdict = "ok";
    for (int i = 0; i < 3 && verdict == "ok"; i++) {
      SQLRETURN rc = SQLConnect(cdbc, U("lite"), SQL_NTS, nullptr, 0, nullptr, 0);
      SQLCHAR state[6] = "", text[512] = "";
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      SQLError(nullptr, cdbc, nullptr, state, &native, text, sizeof text, &length);
      std::string why = std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
      if (rc != SQL_ERROR || why.find("08001") != 0 || why.find("Too many open files") == std::string::npos)
        verdict = "while full: " + std::to_string(rc) + " " + why;
    }
    // One descriptor free: the next connect works.
    close(taken.back());
    taken.pop_back();
    if (verdict == "ok") {
      SQLRETURN rc = SQLConnect(cdbc, U("lite"), SQL_NTS, nullptr, 0, nullptr, 0);
      if (!ok(rc)) {
        SQLCHAR state[6] = "", text[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLError(nullptr, cdbc, nullptr, state, &native, text, sizeof text, &length);
        verdict = "after a descriptor was freed: " + std::to_string(rc) + " " +
                  reinterpret_cast<char*>(state) + " " + reinterpret_cast<char*>(text);
      }
    }
    for (int fd : taken) close(fd);
    // The data source's own database, not one the driver made up.
    if (verdict == "ok" && marker_count(cdbc) != "3") verdict = "another database: " + marker_count(cdbc);
    report(out[1], verdict);
    // No clean-up that could look like the parent's leaks.
    _exit(verdict == "ok" ? 0 : 1);
  }
  close(out[1]);
  std::string got = drain(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(got, "ok\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
