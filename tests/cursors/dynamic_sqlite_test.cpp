// Key slices of dynamic cursors on the SQLite driver (a file database that two
// connections share; NULLs sort first).
#include "cursors/dynamic_scroll.h"

namespace engine_test {
namespace {

class DynamicSqlite : public DynamicScroll {
 protected:
  std::string ConnStr() override {
    return std::string("DRIVER=") + test_support::kSqliteDriver + ";Database=" + dir.file("dyn.db");
  }
};

DYNAMIC_SCROLL_TESTS(DynamicSqlite)

TEST_F(DynamicSqlite, NullsSortLowWhateverTheDriverSays) {
  // The driver answers that NULLs come at the start (in both directions).
  sgn16 reported = -1;
  SWORD len = 0;
  ASSERT_EQ(SC_GetInfo(SCs_InnerDRV(), hConn, SQL_NULL_COLLATION, &reported, 2, &len), ER_SUCCESS);
  EXPECT_EQ(reported, SQL_NC_START);
  EXPECT_EQ(Query(hConn, "SELECT id FROM dyn_t WHERE id IN (1, 2) ORDER BY grp DESC")[1][0], "2");
  handle_t h = NewCursor(hConn);
  EXPECT_EQ(State(h)->fNullCollation, SQL_NC_LOW);
  engine.ops().endCursor(h);
}

// The SQLite driver plans a seek with bound parameters as a search of the
// index on the ORDER BY column, read forwards or backwards, and of the
// primary key's index where the keys order the statement. A descending
// column read backwards orders by it rising and by the key falling: the
// index serves the column, ties are sorted apart.
TEST_F(DynamicSqlite, SeekSearchesTheIndex) {
  ASSERT_EQ(Exec(hConn, "CREATE TABLE seek_t (k INTEGER, v VARCHAR(20))"), ER_SUCCESS) << Errors(hConn);
  ASSERT_EQ(Exec(hConn, "CREATE INDEX seek_tk ON seek_t (k)"), ER_SUCCESS) << Errors(hConn);
  std::string rows;
  for (int i = 1; i <= 40; i++)
    rows += (i > 1 ? ", (" : "(") + (i % 13 ? std::to_string(i / 3) : std::string("NULL")) + ", 'v')";
  ASSERT_EQ(Exec(hConn, "INSERT INTO seek_t VALUES " + rows), ER_SUCCESS) << Errors(hConn);
  struct Case {
    const char* sql;
    std::vector<ArmKey> keys;
    uns16 ft;
    const char* search;  // the plan's search
    bool tiesSorted;     // the rows tied on the indexed column are sorted apart
  } cases[] = {
      {"SELECT k, v FROM seek_t ORDER BY k",
       {{"_ROWID_", SQL_INTEGER}},
       SQL_FETCH_NEXT,
       "INDEX seek_tk (k>?)",
       false},
      {"SELECT k, v FROM seek_t ORDER BY k DESC",
       {{"_ROWID_", SQL_INTEGER}},
       SQL_FETCH_PRIOR,
       "INDEX seek_tk (k>?)",
       true},
      // NULLs after the boundary as read: the values bounded, the NULLs apart.
      {"SELECT k, v FROM seek_t ORDER BY k",
       {{"_ROWID_", SQL_INTEGER}},
       SQL_FETCH_PRIOR,
       "INDEX seek_tk (k<?)",
       false},
      {"SELECT k, v FROM seek_t ORDER BY k DESC",
       {{"_ROWID_", SQL_INTEGER}},
       SQL_FETCH_NEXT,
       "INDEX seek_tk (k<?)",
       true},
      // An INTEGER PRIMARY KEY orders as a column, the rowid being the key.
      {"SELECT id, name FROM dyn_t ORDER BY id",
       {{"_ROWID_", SQL_INTEGER}},
       SQL_FETCH_PRIOR,
       "INTEGER PRIMARY KEY (rowid<?)",
       false},
      {"SELECT a, b, v FROM dyn_c",
       {{"a", SQL_INTEGER}, {"b", SQL_INTEGER}},
       SQL_FETCH_NEXT,
       "INDEX sqlite_autoindex_dyn_c_1 (a>?)",
       false},
      {"SELECT a, b, v FROM dyn_c",
       {{"a", SQL_INTEGER}, {"b", SQL_INTEGER}},
       SQL_FETCH_PRIOR,
       "INDEX sqlite_autoindex_dyn_c_1 (a<?)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sql) + (c.ft == SQL_FETCH_NEXT ? " NEXT" : " PRIOR"));
    handle_t h = Arm(c.sql, c.keys, 4);
    auto plan = SeekPlan(h, c.ft);
    ASSERT_EQ(plan.size(), c.tiesSorted ? 2u : 1u) << (plan.empty() ? "" : plan.back());
    EXPECT_EQ(plan[0].rfind("SEARCH ", 0), 0u) << plan[0];
    EXPECT_NE(plan[0].find(c.search), std::string::npos) << plan[0];
    if (c.tiesSorted) {
      EXPECT_EQ(plan[1], "USE TEMP B-TREE FOR RIGHT PART OF ORDER BY");
    }
  }
  Exec(hConn, "DROP TABLE seek_t");
}

// Back from the first values of a column whose NULLs sort first: the values
// short of the slice are read bounded, then the NULLs, each a search of the
// index on the column.
TEST_F(DynamicSqlite, NullsReadApartSearchTheIndex) {
  ASSERT_EQ(Exec(hConn, "CREATE TABLE seek_t (k INTEGER, v VARCHAR(20))"), ER_SUCCESS) << Errors(hConn);
  ASSERT_EQ(Exec(hConn, "CREATE INDEX seek_tk ON seek_t (k)"), ER_SUCCESS) << Errors(hConn);
  ASSERT_EQ(Exec(hConn,
                 "INSERT INTO seek_t VALUES (0, 'a'), (NULL, 'b'), (0, 'c'), (1, 'd'), (NULL, 'e'), "
                 "(1, 'f'), (2, 'g'), (NULL, 'h'), (3, 'i')"),
            ER_SUCCESS)
      << Errors(hConn);
  const auto all = Expected("SELECT _ROWID_ FROM seek_t ORDER BY k, _ROWID_");
  handle_t h = Arm("SELECT k, v FROM seek_t ORDER BY k", {{"_ROWID_", SQL_INTEGER}}, 4);
  WatchSlices(h);
  ASSERT_EQ(Read(h, SQL_FETCH_FIRST), ER_SUCCESS);
  ASSERT_EQ(Read(h, SQL_FETCH_NEXT), ER_SUCCESS);
  ASSERT_EQ(Keys(h), Part(all, 4, 4));
  // Two rows before the slice: one value, then a NULL.
  ASSERT_EQ(Read(h, SQL_FETCH_RELATIVE, -2), ER_SUCCESS);
  EXPECT_EQ(Keys(h), Part(all, 2, 4));
  ip.beforeOn = nullptr;
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_NE(runs[2].sql.find("WHERE k <= ? AND ( ( "), std::string::npos) << runs[2].sql;
  EXPECT_NE(runs[2].sql.find(" LIMIT 2 "), std::string::npos) << runs[2].sql;
  EXPECT_NE(runs[3].sql.find("WHERE k IS NULL AND ( ( "), std::string::npos) << runs[3].sql;
  EXPECT_NE(runs[3].sql.find(" LIMIT 1 "), std::string::npos) << runs[3].sql;
  for (size_t i : {2u, 3u}) {
    SCOPED_TRACE(runs[i].sql);
    auto plan = PlanOf(runs[i]);
    ASSERT_EQ(plan.size(), 1u) << (plan.empty() ? "" : plan.back());
    EXPECT_EQ(plan[0].rfind("SEARCH ", 0), 0u) << plan[0];
    EXPECT_NE(plan[0].find(i == 2 ? "INDEX seek_tk (k<?)" : "INDEX seek_tk (k=?)"), std::string::npos)
        << plan[0];
  }
  Exec(hConn, "DROP TABLE seek_t");
}

// A data source that names a DBMS the engine does not know.
class DynamicSqliteUnknownDbms : public DynamicSqlite {
 protected:
  void SetUp() override {
    setenv("SQL_DBMS_NAME", "Ingres", 1);
    DynamicSqlite::SetUp();
  }
  void TearDown() override {
    DynamicSqlite::TearDown();
    unsetenv("SQL_DBMS_NAME");
  }
};

TEST_F(DynamicSqliteUnknownDbms, OnlyTheDriversRowLimit) { UnknownDbmsGetsOnlyTheDriversRowLimit(true); }

}  // namespace
}  // namespace engine_test
