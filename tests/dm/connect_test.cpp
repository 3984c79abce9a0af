// SQLConnect, SQLDriverConnect (DSN, DRIVER, FILEDSN, SAVEFILE), SQLBrowseConnect,
// SQLDisconnect and SQLNativeSql against the fake drivers, in both widths.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <functional>
#include <memory>

#include "dm/dm_internal.h"
#include "odbcconfig/config.h"
#include "fixtures/odbc_env/dm_test_env.h"

namespace {

using namespace dmtest;

// Fixture over DmTest's dbc: its helpers read the manager's connection record and the first
// diagnostic, so each test can check both the return code and the state the handle was left in.
class Connect : public DmTest {
 protected:
  // Casts the public handle to the manager's connection record, so tests can read fields such as
  // state, driver, stmts and the pooling copies directly.
  zolandm_dbc* conn() const { return static_cast<zolandm_dbc*>(dbc); }
  // Returns the SQLSTATE of the first record on the connection. It gives an empty string when
  // there is no record, so a call that recorded nothing fails the comparison instead of indexing
  // past the end.
  std::string first_state() {
    std::vector<std::string> s = states(nullptr, dbc, nullptr);
    return s.empty() ? "" : s[0];
  }
  // Defaults to SQL_DRIVER_NOPROMPT, with no window handle and no output buffer. The input always
  // goes with SQL_NTS, which is why the driver logs in later tests show il=-3.
  SQLRETURN driver_connect(const std::string& in, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT,
                           SQLCHAR* out = nullptr, SQLSMALLINT out_max = 0, SQLSMALLINT* out_len = nullptr) {
    return SQLDriverConnect(dbc, nullptr, U(in), SQL_NTS, out, out_max, out_len, completion);
  }
};

TEST_F(Connect, ArgumentChecks) {
  fake_dsn("fake", "odbc3");
  // 33 characters is one more than a data source name may take. Passed with length 33 it is
  // refused as a bad length; with length 32 only the first 32 are read, and they name no
  // registered source.
  std::string name33(33, 'd');
  // A file data source whose keys do not fit one connection string.
  std::string big_file = "[ODBC]\nDRIVER = " + fake_driver("odbc3") + "\n";
  // Ten keys, KEYA to KEYJ, each with a 1000-character value, so together they exceed 10000
  // characters.
  for (char k = 'A'; k <= 'J'; ++k) big_file += std::string("KEY") + k + " = " + std::string(1000, k) + "\n";
  ini.write("big.dsn", big_file);
  struct Case {
    const char* what;
    SQLRETURN rc;
    const char* state;
    std::function<SQLRETURN()> call;
  } cases[] = {
      {"name length 33", SQL_ERROR, "S1090",
       [&] { return SQLConnect(dbc, U(name33), 33, nullptr, 0, nullptr, 0); }},
      {"name length 32, unknown", SQL_ERROR, "IM002",
       [&] { return SQLConnect(dbc, U(name33), 32, nullptr, 0, nullptr, 0); }},
      {"long name with SQL_NTS", SQL_ERROR, "IM002",
       [&] { return SQLConnect(dbc, U(name33), SQL_NTS, nullptr, 0, nullptr, 0); }},
      {"negative user length", SQL_ERROR, "S1090",
       [&] { return SQLConnect(dbc, U("fake"), SQL_NTS, U("u"), -7, nullptr, 0); }},
      {"null name", SQL_ERROR, "IM002",
       [&] { return SQLConnect(dbc, nullptr, SQL_NTS, nullptr, 0, nullptr, 0); }},
      {"empty name", SQL_ERROR, "IM002",
       [&] { return SQLConnect(dbc, U("fake"), 0, nullptr, 0, nullptr, 0); }},
      {"connection string length", SQL_ERROR, "S1090",
       [&] { return SQLDriverConnect(dbc, nullptr, U("DSN=fake"), -9, nullptr, 0, nullptr, 0); }},
      {"no DSN nor DRIVER", SQL_ERROR, "IM007", [&] { return driver_connect("UID=u"); }},
      {"completion mode", SQL_ERROR, "S1110", [&] { return driver_connect("DSN=fake", 7); }},
      {"DSN longer than 32", SQL_ERROR, "IM010", [&] { return driver_connect("DSN=" + name33); }},
      {"null connection string", SQL_ERROR, "HY001",
       [&] {
         return SQLDriverConnect(dbc, nullptr, nullptr, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
       }},
      {"file data source too big", SQL_ERROR, "IM015",
       [&] { return driver_connect("FILEDSN=" + ini.path("big.dsn")); }},
      {"browse without a driver", SQL_ERROR, "IM002",
       [&] { return SQLBrowseConnect(dbc, U("UID=u"), SQL_NTS, nullptr, 0, nullptr); }},
      {"browse output length", SQL_ERROR, "S1090",
       [&] { return SQLBrowseConnect(dbc, U("DSN=fake"), SQL_NTS, nullptr, -1, nullptr); }},
  };
  // Every case runs on the same unconnected handle. Each call fails, and state staying 0 shows
  // that none got part way into a connection, so every case starts from the same point.
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.rc) << c.what;
    EXPECT_EQ(first_state(), c.state) << c.what;
    EXPECT_EQ(conn()->state, 0) << c.what;
  }
}

TEST_F(Connect, TruncatedDsnDoesNotReachAnotherDataSource) {
  // The first 32 characters name an existing data source; the full name does not.
  std::string name32(32, 'x');
  // Registers a source named by exactly the first 32 characters of the longer name used below.
  fake_dsn(name32, "odbc3");
  // The 34-character name is refused with IM010. It is not cut to its first 32 characters, which
  // would reach the source registered above.
  EXPECT_EQ(driver_connect("DSN=" + name32 + "yz"), SQL_ERROR);
  EXPECT_EQ(first_state(), "IM010");
  EXPECT_EQ(driver_connect("DSN=" + name32), SQL_SUCCESS);
}

TEST_F(Connect, SecondConnectIsRefused) {
  fake_dsn("fake", "odbc3");
  // Once connected, each of the three connect calls below is refused with 08002.
  ASSERT_EQ(connect("fake"), SQL_SUCCESS);
  EXPECT_EQ(connect("fake"), SQL_ERROR);
  EXPECT_EQ(first_state(), "08002");
  EXPECT_EQ(driver_connect("DSN=fake"), SQL_ERROR);
  EXPECT_EQ(first_state(), "08002");
  EXPECT_EQ(SQLBrowseConnect(dbc, U("DSN=fake"), SQL_NTS, nullptr, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(first_state(), "08002");
}

TEST_F(Connect, WidthsOfSQLConnect) {
  fake_dsn("fake", "odbc3");
  fake_dsn("wfake", "wide");
  std::wstring dsn = L"fakeXX", uid = L"u", pwd = L"p";
  // Wide call, narrow driver: narrowed copies with SQL_NTS.
  ASSERT_EQ(SQLConnectW(dbc, U(dsn), 4, U(uid), 1, U(pwd), 1), SQL_SUCCESS);
  // The narrow driver gets "fake", the first 4 characters of "fakeXX". All three lengths arrive as
  // -3 (SQL_NTS): the manager hands on terminated, narrowed copies, not the caller's lengths.
  EXPECT_EQ(fake_calls("odbc3", "Connect dsn=fake dl=-3 uid=u ul=-3 pwd=p pl=-3").size(), 1u);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  // Wide call, wide driver: the caller's strings and lengths.
  std::wstring wdsn = L"wfakeXX";
  ASSERT_EQ(SQLConnectW(dbc, U(wdsn), 5, U(uid), 1, U(pwd), SQL_NTS), SQL_SUCCESS);
  // The wide driver gets the caller's lengths as given: dl=5 cuts "wfakeXX" to "wfake", ul=1, and
  // pl=-3 because the caller passed SQL_NTS for the password.
  EXPECT_EQ(fake_calls("wide", "ConnectW dsn=wfake dl=5 uid=u ul=1 pwd=p pl=-3").size(), 1u);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  // Narrow call, wide driver: widened with SQL_NTS.
  ASSERT_EQ(SQLConnect(dbc, U("wfakeXX"), 5, U("u"), 1, nullptr, 0), SQL_SUCCESS);
  // "wfakeXX" with length 5 is widened as "wfake" with SQL_NTS. The null password reaches the
  // driver as a null pointer, logged as <null>.
  EXPECT_EQ(fake_calls("wide", "ConnectW dsn=wfake dl=-3 uid=u ul=-3 pwd=<null>").size(), 1u);
}

TEST_F(Connect, RefusedConnectLeavesTheDriversRecords) {
  fake_dsn("fake", "odbc3");
  // With the fake's connect result set to -1 (SQL_ERROR), the fake refuses the connection.
  ScopedEnv refuse("FAKEDRV_CONNECT_RC", "-1");
  EXPECT_EQ(connect("fake"), SQL_ERROR);
  EXPECT_EQ(conn()->state, 0);
  // The driver's own records are kept and come first: 08001 with native code 7 and the "[fake]"
  // prefix, followed by a 01000 record.
  std::vector<Diag> got = errors(nullptr, dbc, nullptr);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].state, "08001");
  EXPECT_EQ(got[0].native, 7);
  EXPECT_EQ(got[0].text, "[fake]connect refused");
  EXPECT_EQ(got[1].state, "01000");
}

TEST_F(Connect, DriverConnectWithDsnAndDriver) {
  fake_dsn("fake", "odbc3");
  ASSERT_EQ(driver_connect("DSN=fake;UID=u;PWD=p"), SQL_SUCCESS);
  // The driver sees the string unchanged, with il=-3 (SQL_NTS) and completion=0, which is
  // SQL_DRIVER_NOPROMPT.
  EXPECT_EQ(fake_calls("odbc3", "DriverConnect in=DSN=fake;UID=u;PWD=p il=-3 omax=8192 completion=0").size(),
            1u);
  EXPECT_EQ(conn()->state, 2);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  // DRIVER alone: no data source needed.
  std::string in = "DRIVER=" + fake_driver("odbc2") + ";Database=x";
  SQLCHAR out[256];
  SQLSMALLINT out_len = 0;
  ASSERT_EQ(driver_connect(in, SQL_DRIVER_NOPROMPT, out, sizeof out, &out_len), SQL_SUCCESS);
  // The fake answers with its input plus ";FAKE=1", and out_len equals the length of that whole
  // string.
  std::string expected = in + ";FAKE=1";
  EXPECT_EQ(reinterpret_cast<char*>(out), expected);
  EXPECT_EQ(out_len, static_cast<SQLSMALLINT>(expected.size()));
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  // A data source whose section names no driver.
  ini.odbc_ini("[nodriver]\nDescription = none\n");
  // A section with only a Description names no driver, so the connect fails with IM002.
  EXPECT_EQ(driver_connect("DSN=nodriver"), SQL_ERROR);
  EXPECT_EQ(first_state(), "IM002");
}

TEST_F(Connect, DriverOnlyStringReadsTheDefaultSection) {
  ini.odbc_ini("[default]\nThreadManager = 1\n");
  // The string has only a DRIVER key, yet the [default] section is still read: its ThreadManager =
  // 1 shows up as thread_safe 0 on the loaded driver.
  ASSERT_EQ(driver_connect("DRIVER=" + fake_driver("odbc3")), SQL_SUCCESS);
  EXPECT_EQ(conn()->driver->thread_safe, 0);
}

TEST_F(Connect, DriverConnectWideOutputLengthCountsCharacters) {
  fake_dsn("fake", "odbc3");
  fake_dsn("wfake", "wide");
  // Both a narrow and a wide driver are reached through the wide call. Either way out_len counts
  // characters: for "DSN=fake;FAKE=1" it is 15, not the size in bytes.
  for (const char* dsn : {"fake", "wfake"}) {
    SCOPED_TRACE(dsn);
    std::wstring in = W(std::string("DSN=") + dsn);
    SQLWCHAR out[128];
    SQLSMALLINT out_len = -1;
    ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, U(in), SQL_NTS, out, 128, &out_len, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    std::wstring expected = in + L";FAKE=1";
    EXPECT_EQ(std::wstring(out), expected);
    EXPECT_EQ(out_len, static_cast<SQLSMALLINT>(expected.size()));
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // No output-length pointer is accepted.
    ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, U(in), SQL_NTS, out, 128, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  }
  // Narrow call on a wide driver: the output comes back narrowed, bounded by the buffer.
  SQLCHAR small[10];
  SQLSMALLINT len = 0;
  // The wide driver's answer, "DSN=wfake;FAKE=1", is narrowed into 10 bytes. That holds 9
  // characters and the terminator, so ";FAKE=1" is dropped.
  ASSERT_EQ(driver_connect("DSN=wfake", SQL_DRIVER_NOPROMPT, small, sizeof small, &len), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(small), "DSN=wfake");
}

TEST_F(Connect, FileDataSource) {
  std::string file = ini.path("test.dsn");
  // The file names its own DRIVER and gives UID and DATABASE; the connection string adds UID=mine
  // and PWD=pw.
  ini.write("test.dsn", "[ODBC]\nDRIVER = " + fake_driver("odbc3") + "\nUID = fileuser\nDATABASE = filedb\n");
  SQLCHAR out[512];
  SQLSMALLINT out_len = 0;
  ASSERT_EQ(
      driver_connect("FILEDSN=" + file + ";UID=mine;PWD=pw", SQL_DRIVER_NOPROMPT, out, sizeof out, &out_len),
      SQL_SUCCESS);
  // The file names a driver: its keys override the connection string's.
  std::vector<std::string> calls =
      fake_calls("odbc3", "DriverConnect in=DRIVER=" + fake_driver("odbc3") + ";");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("UID=fileuser"), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find("DATABASE=filedb"), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find("PWD=pw"), std::string::npos) << calls[0];
  std::string text = reinterpret_cast<char*>(out);
  // The output ends with ";FILEDSN=" (9 characters) followed by the path, so the compared tail is
  // the path's length plus 9.
  EXPECT_EQ(text.substr(text.size() - file.size() - 9), ";FILEDSN=" + file);
  EXPECT_EQ(out_len, static_cast<SQLSMALLINT>(text.size()));
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);

  // A file without a driver only adds keys; a DSN after FILEDSN is dropped.
  ini.write("nodrv.dsn", "[ODBC]\nUID = fileuser\nEXTRA = 1\n");
  fake_dsn("fake", "odbc3");
  // The file names no driver, so the DSN that comes after FILEDSN is dropped. That leaves neither
  // DSN nor DRIVER, hence IM007.
  EXPECT_EQ(driver_connect("FILEDSN=" + ini.path("nodrv.dsn") + ";DSN=fake;UID=mine"), SQL_ERROR);
  EXPECT_EQ(first_state(), "IM007");
  ASSERT_EQ(
      driver_connect("FILEDSN=" + ini.path("nodrv.dsn") + ";DRIVER=" + fake_driver("odbc3") + ";UID=mine"),
      SQL_SUCCESS);
  calls = fake_calls("odbc3", "DriverConnect");
  ASSERT_EQ(calls.size(), 1u);
  // Here the string's UID=mine is kept over the file's UID, and the file's EXTRA key is added.
  EXPECT_NE(calls[0].find("UID=mine"), std::string::npos) << calls[0];
  EXPECT_NE(calls[0].find("EXTRA=1"), std::string::npos) << calls[0];
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);

  // DSN before FILEDSN: the file is ignored (here it does not even exist).
  fake_log_clear("odbc3");
  ASSERT_EQ(driver_connect("DSN=fake;FILEDSN=" + ini.path("missing.dsn")), SQL_SUCCESS);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  // FILEDSN first and no such file.
  EXPECT_EQ(driver_connect("FILEDSN=" + ini.path("missing.dsn") + ";DSN=fake"), SQL_ERROR);
  EXPECT_EQ(first_state(), "IM015");
}

TEST_F(Connect, SaveFile) {
  fake_dsn("fake", "odbc3");
  std::string file = ini.path("saved.dsn");
  SQLCHAR out[512];
  SQLSMALLINT out_len = 0;
  ASSERT_EQ(driver_connect("DSN=fake;UID=u;PWD=secret;SAVEFILE=" + file, SQL_DRIVER_NOPROMPT, out, sizeof out,
                           &out_len),
            SQL_SUCCESS);
  std::string text = reinterpret_cast<char*>(out);
  // ";SAVEFILE=" is 10 characters, so the output ends with that key followed by the path.
  EXPECT_EQ(text.substr(text.size() - file.size() - 10), ";SAVEFILE=" + file);
  // A connection that saves a file data source keeps cp_timeout at 0.
  EXPECT_EQ(conn()->cp_timeout, 0);
  std::string saved = ini.read("saved.dsn");
  // The saved file keeps UID and the driver's FAKE key. It has no PWD key, no password value, no
  // DSN key and no SAVEFILE key. Keys are written as "KEY = value", hence the search for "DSN =".
  EXPECT_NE(saved.find("UID"), std::string::npos) << saved;
  EXPECT_NE(saved.find("FAKE"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("PWD"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("secret"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("DSN ="), std::string::npos) << saved;
  EXPECT_EQ(saved.find("SAVEFILE"), std::string::npos) << saved;
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  // And it connects again through the file.
  ini.write("saved.dsn", saved + "DRIVER = " + fake_driver("odbc3") + "\n");
  EXPECT_EQ(driver_connect("FILEDSN=" + file), SQL_SUCCESS);
}

TEST_F(Connect, FileDataSourcesInWideCalls) {
  std::string file = ini.path("w.dsn");
  ini.write("w.dsn", "[ODBC]\nDRIVER = " + fake_driver("wide") + "\nUID = fileuser\n");
  std::wstring in = W("FILEDSN=" + file);
  SQLWCHAR out[512];
  SQLSMALLINT out_len = 0;
  ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, U(in), SQL_NTS, out, 512, &out_len, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  // The wide driver receives DRIVER and UID from the file, passed with il=-3.
  EXPECT_EQ(
      fake_calls("wide", "DriverConnectW in=DRIVER=" + fake_driver("wide") + ";UID=fileuser il=-3").size(),
      1u);
  std::wstring text = out;
  // The wide output also ends with ";FILEDSN=" and the path, and out_len counts its characters.
  EXPECT_EQ(text.substr(text.size() - file.size() - 9), W(";FILEDSN=" + file));
  EXPECT_EQ(out_len, static_cast<SQLSMALLINT>(text.size()));
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);

  fake_dsn("fake", "odbc3");
  std::string saved = ini.path("wsaved.dsn");
  std::wstring save_in = W("DSN=fake;UID=w;PWD=pw;SAVEFILE=" + saved);
  // A wide call with no output buffer still writes the saved file, and the password is left out of
  // it.
  ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, U(save_in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  std::string written = ini.read("wsaved.dsn");
  EXPECT_NE(written.find("UID"), std::string::npos) << written;
  EXPECT_EQ(written.find("pw"), std::string::npos) << written;
}

// The driver's keys go into the file data source in one write: a save that fails leaves the
// file as it was, with none of them, and the connect warns.
TEST_F(Connect, SaveFileWritesItsKeysInOneWrite) {
  fake_dsn("fake", "odbc3");
  const std::string before = "[ODBC]\nDSN = old\nKEEP = 1\n";
  ini.write("saved.dsn", before);
  // Arms one save failure at the rename step, with EIO. The zeros afterwards disarm it, so the
  // second connect below saves normally.
  _zolandm_cfg_fail_saves(1, ZOLANDM_SAVE_RENAME, EIO);
  EXPECT_EQ(driver_connect("DSN=fake;UID=u;PWD=secret;SAVEFILE=" + ini.path("saved.dsn")),
            SQL_SUCCESS_WITH_INFO);
  _zolandm_cfg_fail_saves(0, 0, 0);
  EXPECT_EQ(first_state(), "01S08");
  // The file still holds exactly its earlier text: none of the driver's keys were written, and the
  // old keys remain.
  EXPECT_EQ(ini.read("saved.dsn"), before);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(driver_connect("DSN=fake;UID=u;PWD=secret;SAVEFILE=" + ini.path("saved.dsn")), SQL_SUCCESS);
  std::string saved = ini.read("saved.dsn");
  // A save that succeeds drops the old "DSN = old", keeps "KEEP = 1" and adds UID.
  EXPECT_EQ(saved.find("DSN ="), std::string::npos) << saved;
  EXPECT_NE(saved.find("KEEP = 1"), std::string::npos) << saved;
  EXPECT_NE(saved.find("UID"), std::string::npos) << saved;
}

// A file data source named like odbc.ini is its own file: the connect takes its keys, not the
// user's odbc.ini's.
TEST_F(Connect, AFileDataSourceNamedLikeOdbcIniIsItsOwn) {
  fake_dsn("fake", "odbc3");
  // Written as odbc.ini.dsn in the test's ini directory. Connecting with FILEDSN=odbc.ini must use
  // this file and its UID=fromfile.
  ini.write("odbc.ini.dsn", "[ODBC]\nDRIVER = " + fake_driver("odbc3") + "\nUID = fromfile\n");
  fake_log_clear("odbc3");
  ASSERT_EQ(driver_connect("FILEDSN=odbc.ini"), SQL_SUCCESS) << first_state();
  EXPECT_EQ(
      fake_calls("odbc3", "DriverConnect in=DRIVER=" + fake_driver("odbc3") + ";UID=fromfile il=-3").size(),
      1u);
}

TEST_F(Connect, SaveFileThatCannotBeWrittenIsAWarning) {
  fake_dsn("fake", "odbc3");
  // The directory does not exist, so the save fails. The connect still succeeds, with a 01S08
  // warning and state 2, the same state a plain connect leaves.
  EXPECT_EQ(driver_connect("DSN=fake;SAVEFILE=" + ini.path("no/such/dir/x.dsn")), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(conn()->state, 2);
  EXPECT_EQ(first_state(), "01S08");
}

TEST_F(Connect, PromptWithoutADialogLibraryConnectsAsWithout) {
  fake_dsn("fake", "odbc3");
  EXPECT_EQ(driver_connect("DSN=fake", SQL_DRIVER_PROMPT), SQL_SUCCESS);
  // No dialog is shown; the driver is called as usual and receives completion=2, which is
  // SQL_DRIVER_PROMPT.
  EXPECT_EQ(fake_calls("odbc3", "DriverConnect in=DSN=fake il=-3 omax=8192 completion=2").size(), 1u);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  // Complete with nothing to complete from: no dialog, and the driver has no driver name.
  EXPECT_EQ(driver_connect("UID=u", SQL_DRIVER_COMPLETE), SQL_ERROR);
  EXPECT_EQ(first_state(), "IM002");
}

TEST_F(Connect, Browse) {
  fake_dsn("fake", "odbc3");
  // With two steps set, the first two browse calls return SQL_NEED_DATA and the third one
  // connects.
  ScopedEnv steps("FAKEDRV_BROWSE_STEPS", "2");
  SQLCHAR out[128];
  SQLSMALLINT len = 0;
  EXPECT_EQ(SQLBrowseConnect(dbc, U("DSN=fake"), SQL_NTS, out, sizeof out, &len), SQL_NEED_DATA);
  // The handle is in state 1 while the browse is unfinished and in state 2 once it connects.
  EXPECT_EQ(conn()->state, 1);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "UID:User=?;PWD:Password=?");
  // Later calls of the same browse are not parsed again: a bare value would otherwise fail.
  EXPECT_EQ(SQLBrowseConnect(dbc, U("UID=u"), SQL_NTS, out, sizeof out, &len), SQL_NEED_DATA);
  EXPECT_EQ(SQLBrowseConnect(dbc, U("PWD=p"), SQL_NTS, out, sizeof out, &len), SQL_SUCCESS);
  EXPECT_EQ(conn()->state, 2);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "DSN=browsed");
  // Three BrowseConnect calls but only one allocation of type 2 (SQL_HANDLE_DBC), so the driver's
  // connection from the first call is reused for the whole browse.
  EXPECT_EQ(fake_calls("odbc3", "AllocHandle type=2").size(), 1u);
  EXPECT_EQ(fake_calls("odbc3", "BrowseConnect").size(), 3u);
  // A new browse on the now connected handle is refused with 08002.
  EXPECT_EQ(SQLBrowseConnect(dbc, U("DSN=fake"), SQL_NTS, out, sizeof out, &len), SQL_ERROR);
  EXPECT_EQ(first_state(), "08002");
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(conn()->state, 0);
}

TEST_F(Connect, BrowseWideAndRefused) {
  fake_dsn("fake", "odbc3");
  ScopedEnv steps("FAKEDRV_BROWSE_STEPS", "1");
  SQLWCHAR out[128];
  SQLSMALLINT len = 0;
  std::wstring in = L"DSN=fake";
  EXPECT_EQ(SQLBrowseConnectW(dbc, U(in), SQL_NTS, out, 128, &len), SQL_NEED_DATA);
  EXPECT_EQ(std::wstring(out), L"UID:User=?;PWD:Password=?");
  // Refusal is set after the first step, so the second step fails. The state returns to 0, but the
  // driver stays loaded.
  ScopedEnv refuse("FAKEDRV_CONNECT_RC", "-1");
  std::wstring more = L"UID=u";
  EXPECT_EQ(SQLBrowseConnectW(dbc, U(more), SQL_NTS, out, 128, &len), SQL_ERROR);
  EXPECT_EQ(conn()->state, 0);
  EXPECT_NE(conn()->driver, nullptr);
}

TEST_F(Connect, Disconnect) {
  fake_dsn("fake", "odbc3");
  // Disconnecting a handle that was never connected fails with 08003.
  EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR);
  EXPECT_EQ(first_state(), "08003");
  ASSERT_EQ(connect("fake"), SQL_SUCCESS);
  {
    // A failing driver disconnect leaves the connection in state 2. Each ScopedEnv covers only its
    // own block, so the next block sets its own result.
    ScopedEnv fail("FAKEDRV_DISCONNECT_RC", "-1");
    EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR);
    EXPECT_EQ(conn()->state, 2);
  }
  {
    // A driver result of 1 (SQL_SUCCESS_WITH_INFO) comes back here as SQL_SUCCESS, and the state
    // goes to 0.
    ScopedEnv info("FAKEDRV_DISCONNECT_RC", "1");
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(conn()->state, 0);
  }
}

TEST_F(Connect, DisconnectRefusedWhileAStatementNeedsData) {
  fake_dsn("fake", "odbc3");
  ASSERT_EQ(connect("fake"), SQL_SUCCESS);
  // A zeroed statement record built by hand and linked in as the connection's only statement. The
  // final disconnect releases it along with the connection, so the test never frees it.
  auto* s = static_cast<zolandm_stmt*>(std::calloc(1, sizeof(zolandm_stmt)));
  s->handle_type = ZOLANDM_STMT;
  s->dbc = conn();
  // A statement in state 8 makes the disconnect fail with S1010.
  s->state = 8;
  conn()->stmts = s;
  EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR);
  EXPECT_EQ(first_state(), "S1010");
  s->state = 0;
  // With the state cleared, an asynchronous SQLExecute still marked on the statement also blocks
  // the disconnect.
  s->async_func = ZOLANDM_FN_SQLExecute;
  EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR);
  s->async_func = 0;
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(conn()->stmts, nullptr);  // released with the connection
}

TEST_F(Connect, NativeSql) {
  fake_dsn("fake", "odbc3");
  fake_dsn("wfake", "wide");
  SQLCHAR out[64];
  SQLINTEGER len = 0;
  // Before any connect, SQLNativeSql fails with 08003.
  EXPECT_EQ(SQLNativeSql(dbc, U("select 1"), SQL_NTS, out, sizeof out, &len), SQL_ERROR);
  EXPECT_EQ(first_state(), "08003");
  ASSERT_EQ(connect("fake"), SQL_SUCCESS);
  // Null text gives HY009. A negative length other than SQL_NTS gives S1090.
  EXPECT_EQ(SQLNativeSql(dbc, nullptr, SQL_NTS, out, sizeof out, &len), SQL_ERROR);
  EXPECT_EQ(first_state(), "HY009");
  EXPECT_EQ(SQLNativeSql(dbc, U("select 1"), -8, out, sizeof out, &len), SQL_ERROR);
  EXPECT_EQ(first_state(), "S1090");
  EXPECT_EQ(SQLNativeSql(dbc, U("select 1"), SQL_NTS, out, sizeof out, &len), SQL_SUCCESS);
  // The fake answers with its input prefixed by "native:".
  EXPECT_STREQ(reinterpret_cast<char*>(out), "native:select 1");
  SQLWCHAR wout[64];
  std::wstring text = L"select 2";
  EXPECT_EQ(SQLNativeSqlW(dbc, U(text), SQL_NTS, wout, 64, &len), SQL_SUCCESS);
  EXPECT_EQ(std::wstring(wout), L"native:select 2");
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  ASSERT_EQ(connect("wfake"), SQL_SUCCESS);
  // On a wide driver the narrow call reaches NativeSqlW with widened text and il=-3 (SQL_NTS), and
  // the answer comes back narrowed.
  EXPECT_EQ(SQLNativeSql(dbc, U("select 3"), SQL_NTS, out, sizeof out, &len), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "native:select 3");
  EXPECT_EQ(fake_calls("wide", "NativeSqlW in=select 3 il=-3").size(), 1u);
}

// With pooling on, a connect that finds nothing in the pool keeps what the pool will match the
// connection by; without pooling nothing is kept.
TEST_F(Connect, PooledConnectKeepsItsMatchingKeys) {
  fake_dsn("fake", "odbc3");
  const std::wstring wdsn = W("fake"), wuid = W("user"), wpwd = W("secret");
  const std::wstring wconn = W("DSN=fake;UID=w");
  struct Case {
    const char* name;
    int pooling;
    std::function<SQLRETURN(SQLHDBC)> call;
    // Each field is the text the handle should keep after the connect, or null when no copy may be
    // kept.
    const char *dsn, *uid, *pwd, *connstr;  // expected copies (null: none)
  } cases[] = {
      {"narrow", 1,
       [](SQLHDBC h) { return SQLConnect(h, U("fake"), SQL_NTS, U("user"), SQL_NTS, U("secret"), SQL_NTS); },
       "fake", "user", "secret", nullptr},
      {"lengths", 1, [](SQLHDBC h) { return SQLConnect(h, U("fakeXX"), 4, U("userX"), 4, nullptr, 0); },
       "fake", "user", nullptr, nullptr},
      {"wide", 1,
       [&](SQLHDBC h) { return SQLConnectW(h, U(wdsn), SQL_NTS, U(wuid), SQL_NTS, U(wpwd), SQL_NTS); },
       "fake", "user", "secret", nullptr},
      {"driver connect", 1,
       [](SQLHDBC h) {
         return SQLDriverConnect(h, nullptr, U("DSN=fake;UID=n"), SQL_NTS, nullptr, 0, nullptr,
                                 SQL_DRIVER_NOPROMPT);
       },
       nullptr, nullptr, nullptr, "DSN=fake;UID=n"},
      {"wide driver connect", 1,
       [&](SQLHDBC h) {
         return SQLDriverConnectW(h, nullptr, U(wconn), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
       },
       nullptr, nullptr, nullptr, "DSN=fake;UID=w"},
      {"no pooling", 0,
       [](SQLHDBC h) { return SQLConnect(h, U("fake"), SQL_NTS, U("user"), SQL_NTS, nullptr, 0); }, nullptr,
       nullptr, nullptr, nullptr},
  };
  // Checks one kept copy: it must be null when null is expected. Otherwise ASSERT_NE leaves the
  // lambda on a null copy, so EXPECT_STREQ never reads a null pointer.
  auto expect_text = [](const char* got, const char* want) {
    if (want == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, want);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pooling is switched directly on the environment record before this case's handle is
    // allocated.
    static_cast<zolandm_env*>(env)->pooling = c.pooling;
    SQLHDBC h = nullptr;
    // Each case gets a fresh handle, which is disconnected and freed at the end, so no copy from
    // one case can show up in the next.
    ASSERT_EQ(SQLAllocConnect(env, &h), SQL_SUCCESS);
    ASSERT_EQ(c.call(h), SQL_SUCCESS);
    auto* d = static_cast<zolandm_dbc*>(h);
    // In "lengths" only the counted characters are kept: "fakeXX" with 4 becomes "fake" and
    // "userX" with 4 becomes "user". The null password leaves no copy. Driver connects keep only
    // the connection string.
    expect_text(d->conn_dsn, c.dsn);
    expect_text(d->conn_uid, c.uid);
    expect_text(d->conn_pwd, c.pwd);
    expect_text(d->conn_string, c.connstr);
    EXPECT_EQ(SQLDisconnect(h), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeConnect(h), SQL_SUCCESS);
  }
}

TEST_F(Connect, PooledDriverConnectMustNotPrompt) {
  fake_dsn("fake", "odbc3");
  static_cast<zolandm_env*>(env)->pooling = 1;
  // With pooling on, each of the three prompting modes is refused with HY110.
  for (SQLUSMALLINT mode : {SQL_DRIVER_COMPLETE, SQL_DRIVER_PROMPT, SQL_DRIVER_COMPLETE_REQUIRED}) {
    EXPECT_EQ(driver_connect("DSN=fake", mode), SQL_ERROR) << mode;
    EXPECT_EQ(first_state(), "HY110");
  }
  // A file data source to save keeps the connection out of the pool: prompting is allowed.
  EXPECT_EQ(driver_connect("DSN=fake;SAVEFILE=" + ini.path("kept.dsn"), SQL_DRIVER_COMPLETE), SQL_SUCCESS);
}

// A connection holding a pool record in its retry wait is refused, and the wait starts again.
TEST_F(Connect, PooledRecordInItsRetryWaitIsRefused) {
  fake_dsn("fake", "odbc3");
  // Sets the pool's retry wait to 120 seconds; the checks below measure it against time().
  ini.odbcinst_ini("[ODBC Connection Pooling]\nRetry Wait = 120\n");
  static_cast<zolandm_env*>(env)->pooling = 1;
  // A zeroed connection record used as the pool entry, with a nonzero cp_retry_until.
  zolandm_dbc record{};
  record.cp_retry_until = 1;
  struct Case {
    const char* name;
    std::function<SQLRETURN()> call;
  } cases[] = {
      {"SQLConnect", [&] { return connect("fake"); }},
      {"SQLDriverConnect", [&] { return driver_connect("DSN=fake"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case points the connection at the record and clears its own cp_retry_until, so the new
    // wait is measured from this call.
    conn()->pool_entry = &record;
    conn()->cp_retry_until = 0;
    time_t before = std::time(nullptr);
    EXPECT_EQ(c.call(), SQL_ERROR);
    EXPECT_EQ(first_state(), "08004");
    EXPECT_EQ(conn()->state, 0);
    // The new wait ends 120 seconds after the call: no earlier than before + 120 and no later than
    // now + 120.
    EXPECT_GE(conn()->cp_retry_until, before + 120);
    EXPECT_LE(conn()->cp_retry_until, std::time(nullptr) + 120);
    EXPECT_EQ(conn()->driver, nullptr) << "no driver was loaded";
  }
  // The record lives on this test's stack, so the connection drops its pointer to it before the
  // record goes out of scope.
  conn()->pool_entry = nullptr;
}

// An output buffer of size 0 is never written nor read, whatever the manager would add to it.
TEST_F(Connect, DriverConnectWithAnOutputBufferOfSizeZero) {
  fake_dsn("fake", "odbc3");
  fake_dsn("wfake", "wide");
  std::string file = ini.path("zero.dsn");
  ini.write("zero.dsn", "[ODBC]\nDRIVER = " + fake_driver("odbc3") + "\nUID = fileuser\n");
  struct Case {
    const char* what;
    bool wide_call;
    std::string in;
  } cases[] = {
      {"file data source, narrow", false, "FILEDSN=" + file},
      {"file data source, wide", true, "FILEDSN=" + file},
      {"narrow call, wide driver", false, "DSN=wfake"},
      {"wide call, narrow driver", true, "DSN=fake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One unit on the heap, not terminated: reading it as a string would run past it.
    std::unique_ptr<SQLWCHAR[]> wout(new SQLWCHAR[1]{L'Z'});
    std::unique_ptr<SQLCHAR[]> out(new SQLCHAR[1]{'Z'});
    SQLSMALLINT len = -1;
    std::wstring win = W(c.in);
    SQLRETURN rc =
        c.wide_call
            ? SQLDriverConnectW(dbc, nullptr, U(win), SQL_NTS, wout.get(), 0, &len, SQL_DRIVER_NOPROMPT)
            : SQLDriverConnect(dbc, nullptr, U(c.in), SQL_NTS, out.get(), 0, &len, SQL_DRIVER_NOPROMPT);
    // Every case succeeds with len 0, and both one-unit buffers still hold 'Z'. This covers narrow
    // and wide calls and each mix of call and driver widths.
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out[0], 'Z');
    EXPECT_EQ(wout[0], L'Z');
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  }
}

// A narrow call on a wide driver needs an output buffer of the driver's width; without memory
// for it the call fails before the driver is asked.
TEST_F(Connect, NoMemoryForTheDriversOutputBuffer) {
  fake_dsn("wfake", "wide");
  // Two steps, so the first browse call in the "browse" case leaves the handle waiting for more
  // data.
  ScopedEnv steps("FAKEDRV_BROWSE_STEPS", "2");
  SQLCHAR out[128];
  SQLSMALLINT len = 0;
  SQLINTEGER ilen = 0;
  struct Case {
    const char* what;
    const char* driver_call;  // as the fake's log names it
    std::function<void()> before;
    std::function<SQLRETURN()> call;
  } cases[] = {
      {"browse", "BrowseConnectW",
       [&] {
         ASSERT_EQ(SQLBrowseConnect(dbc, U("DSN=wfake"), SQL_NTS, out, sizeof out, &len), SQL_NEED_DATA);
       },
       [&] { return SQLBrowseConnect(dbc, U("UID=u"), SQL_NTS, out, sizeof out, &len); }},
      {"native SQL", "NativeSqlW", [&] { ASSERT_EQ(connect("wfake"), SQL_SUCCESS); },
       [&] { return SQLNativeSql(dbc, U("select 1"), SQL_NTS, out, sizeof out, &ilen); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the handle in the state the failing call needs: partway through a browse, or connected.
    c.before();
    // Clears the fake's log so that a driver call made by the failing call would show up below.
    fake_log_clear("wide");
    int state = conn()->state;
    // Arms the manager's allocation failure only around the call. Passing 0 disarms it before the
    // checks and the disconnect.
    _zolandm_fail_alloc_after(1);
    SQLRETURN rc = c.call();
    _zolandm_fail_alloc_after(0);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(first_state(), "HY001");
    EXPECT_TRUE(fake_calls("wide", c.driver_call).empty());
    // The failed call leaves the state as before() set it, so the disconnect can still end the
    // browse or the connection.
    EXPECT_EQ(conn()->state, state);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  }
}

}  // namespace
