// The fetch engines in front of the real backend and PostgreSQL
// (psqlodbca.so): absolute scrolling of static and keyset-driven cursors,
// other sessions' changes, optimistic values and row locks held until commit.
#include <string>
#include <vector>

#include "cursors/fetch_fixture.h"

namespace engine_test {
namespace {

// Works on the table fe_t, which MakeTable creates afresh for each test and OnPostgres drops at
// teardown.
class FetchPostgres : public OnPostgres<FetchServerHold> {
 protected:
  void MakeTables() override { MakeTable("fe_t", "i INTEGER PRIMARY KEY, s VARCHAR(20)"); }
  // Fill(25) inserts 1|r1 through 25|r25; no DELETE is needed because fe_t starts empty.
  void Fill(int n) {
    ASSERT_EQ(
        Exec(hPg, "INSERT INTO fe_t SELECT g, 'r' || g FROM generate_series(1, " + std::to_string(n) + ") g"),
        ER_SUCCESS)
        << Errors(hPg);
  }
};

TEST_F(FetchPostgres, StaticCursorScrollsByAbsoluteRow) {
  Fill(25);
  // -1 takes the plain xFetch, and 1 takes xFetch2 with that fetch type.
  for (sgn32 ft : {-1, 1}) {
    handle_t h = Scrollable(hPg, SQL_CURSOR_STATIC, SQL_CONCUR_READ_ONLY, 10);
    ASSERT_EQ(Open(h, "SELECT i, s FROM fe_t ORDER BY i"), ER_SUCCESS) << Errors(h);
    CheckAbsolute(h, ft);
    // Later changes by another session stay out of the snapshot.
    ASSERT_EQ(Exec(hPg2, "UPDATE fe_t SET s = 'x' WHERE i = 2"), ER_SUCCESS);
    // Row 2 still reads r2 after hPg2's committed update: the static snapshot was taken at
    // execute.
    EXPECT_EQ(XFetch(h, 2, ft).rows[0], "2|r2");
    // Restores the row so the next pass starts from Fill's data.
    ASSERT_EQ(Exec(hPg2, "UPDATE fe_t SET s = 'r2' WHERE i = 2"), ER_SUCCESS);
    engine.ops().endCursor(h);
  }
}

TEST_F(FetchPostgres, KeysetCursorScrollsAndSeesOthersChanges) {
  Fill(25);
  for (sgn32 ft : {-1, 1}) {
    handle_t h = Scrollable(hPg, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, 10);
    ASSERT_EQ(OpenScrollable(h, "SELECT i, s FROM fe_t ORDER BY i"), ER_SUCCESS) << Errors(h);
    ASSERT_EQ(State(h)->CursType, SQL_CURSOR_KEYSET_DRIVEN);
    CheckAbsolute(h, ft);
    engine.ops().endCursor(h);
  }
  // A rowset of 5 over i > 10 DESC gives a keyset of 25 down to 11, 15 keys fixed at open.
  handle_t h = Scrollable(hPg, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, 5);
  ASSERT_EQ(OpenScrollable(h, "SELECT s, i FROM fe_t WHERE i > 10 ORDER BY i DESC"), ER_SUCCESS) << Errors(h);
  ASSERT_EQ(Exec(hPg2, "DELETE FROM fe_t WHERE i = 24"), ER_SUCCESS);
  ASSERT_EQ(Exec(hPg2, "UPDATE fe_t SET s = 'new' WHERE i = 22"), ER_SUCCESS);
  ASSERT_EQ(Exec(hPg2, "INSERT INTO fe_t VALUES (30, 'r30')"), ER_SUCCESS);
  XFetchAnswer a = XFetch(h, 1, 1);
  ASSERT_EQ(a.rc, ER_SUCCESS) << Errors(h);
  // Row 24 is gone, so its place stays as NULLs with status 1; 22 shows the new value, and 30 is
  // not in the keyset.
  EXPECT_EQ(a.rows, (std::vector<std::string>{"r25|25", "NULL|NULL", "r23|23", "new|22", "r21|21"}));
  EXPECT_EQ(a.status, (std::vector<int>{0, 1, 0, 0, 0}));
  EXPECT_EQ(a.rsltSetSize, 15);
  // Re-executing rebuilds the keyset: 30, 25, 23, 22 and on down to 11, still 15 keys.
  ASSERT_EQ(OpenScrollable(h, "SELECT s, i FROM fe_t WHERE i > 10 ORDER BY i DESC"), ER_SUCCESS) << Errors(h);
  a = XFetch(h, 1, 1);
  EXPECT_EQ(a.rows, (std::vector<std::string>{"r30|30", "r25|25", "r23|23", "new|22", "r21|21"}));
  EXPECT_EQ(a.rsltSetSize, 15);
  engine.ops().endCursor(h);
}

// Lock concurrency: the rows of the rowset stay locked until the client
// commits, by a self-assigning UPDATE or by the rowset SELECT's FOR UPDATE.
TEST_F(FetchPostgres, LockedRowsStayLockedUntilCommit) {
  Fill(12);
  sgn32 off = 0;
  // With autocommit off, the locks taken by the fetch last until the commit below.
  ASSERT_EQ(engine.ops().setDrvParameter(hPg, DRVP_CONN_AUTOCOMMIT, &off), ER_SUCCESS) << Errors(hPg);
  // hPg2 gives up on a blocked row after 500ms instead of waiting for hPg's commit.
  ASSERT_EQ(Exec(hPg2, "SET lock_timeout = '500ms'"), ER_SUCCESS) << Errors(hPg2);
  for (int byUpdate : {1, 0}) {
    SCOPED_TRACE(byUpdate);
    handle_t h = Scrollable(hPg, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 4);
    ASSERT_EQ(OpenScrollable(h, "SELECT i, s FROM fe_t ORDER BY i"), ER_SUCCESS) << Errors(h);
    ASSERT_EQ(State(h)->ConcType, SQL_CONCUR_LOCK);
    // Set after open but before the first fetch, which is where the rows are locked.
    State(h)->bLockByUpdate = byUpdate;
    ip.counts.clear();
    // Rowset 4 from row 5 covers rows 5 to 8.
    XFetchAnswer a = XFetch(h, 5, 1);
    ASSERT_EQ(a.rc, ER_SUCCESS) << Errors(h);
    EXPECT_EQ(a.First(), Range(5, 8));
    EXPECT_EQ(ip.counts["close"], 0) << "the client's cursor keeps its locks";
    if (!byUpdate) {
      EXPECT_NE(std::string(State(h)->Rqst.translated).find(" FOR UPDATE"), std::string::npos);
    }
    // Rows 6 and 8 sit inside the locked rowset, so hPg2's update times out; rows 4 and 9 lie
    // outside it and update freely.
    for (int row : {6, 8})
      EXPECT_NE(Exec(hPg2, "UPDATE fe_t SET s = 'x' WHERE i = " + std::to_string(row)), ER_SUCCESS) << row;
    for (int row : {4, 9})
      EXPECT_EQ(Exec(hPg2, "UPDATE fe_t SET s = 'x' WHERE i = " + std::to_string(row)), ER_SUCCESS) << row;
    ASSERT_EQ(engine.ops().commit(hPg), ER_SUCCESS) << Errors(hPg);
    // After the commit, the row that was locked accepts hPg2's update.
    EXPECT_EQ(Exec(hPg2, "UPDATE fe_t SET s = 'y' WHERE i = 6"), ER_SUCCESS) << Errors(hPg2);
    engine.ops().endCursor(h);
  }
}

}  // namespace
}  // namespace engine_test
