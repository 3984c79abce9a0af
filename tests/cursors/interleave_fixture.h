// Scrollable fetches while another connection commits between the engine's
// own statements: the interposer picks the n-th statement the engine runs for
// a fetch (an execute on the client's cursor or on one of its two auxiliary
// cursors) and commits the other connection's change just before it, so each
// interleaving is forced, not hoped for. Every answer must be a rowset of
// versions current during the fetch: never longer than the rowset size, each
// row in its key's place, deleted rows flagged there, no row present
// throughout the fetch skipped. Shared by the SQLite and PostgreSQL tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cursors/fetch_fixture.h"

namespace engine_test {

class InterleaveServerHold : public FetchServerHold {
 protected:
  virtual handle_t Reader() = 0;
  virtual handle_t Writer() = 0;

  void TearDown() override {
    ip.beforeOn = nullptr;
    for (handle_t h : cursors) engine.ops().endCursor(h);
    FetchServerHold::TearDown();
  }

  // ilv(k, a, v) holds exactly the keys given.
  void FillKeys(const std::vector<int>& keys) {
    ASSERT_EQ(Exec(Reader(), "DELETE FROM ilv"), ER_SUCCESS) << Errors(Reader());
    std::string rows;
    for (int k : keys) rows += (rows.empty() ? "" : ", ") + Row(k);
    ASSERT_EQ(Exec(Reader(), "INSERT INTO ilv VALUES " + rows), ER_SUCCESS) << Errors(Reader());
  }
  static std::string Row(int k) { return "(" + std::to_string(k) + ", " + std::to_string(k % 7) + ", 'v')"; }
  static std::vector<int> Keys(int from, int to, int step = 1) {
    std::vector<int> out;
    for (int k = from; k <= to; k += step) out.push_back(k);
    return out;
  }
  void Write(const std::string& sql) {
    EXPECT_EQ(Exec(Writer(), sql), ER_SUCCESS) << sql << Errors(Writer());
  }

  // "SELECT k, a, v FROM ilv ORDER BY k" on a cursor of the type, concurrency
  // and rowset size given (a keyset size > 0: a mixed cursor).
  handle_t Open(sgn32 type, sgn32 rowset, sgn32 conc = SQL_CONCUR_READ_ONLY, sgn32 keyset = 0,
                const std::string& sql = "SELECT k, a, v FROM ilv ORDER BY k") {
    // The client's driver asks for the oriented fetch first: dynamic cursors
    // and keyset sizes are offered to it only.
    sgn32 yes = 0;
    uns16 len = 0;
    EXPECT_EQ(engine.ops().getDrvParameter(Reader(), DRVP_CONN_XFETCH2, &yes, 4, &len), ER_SUCCESS);
    handle_t h = Scrollable(Reader(), type, conc, rowset);
    cursors.push_back(h);
    if (keyset) {
      EXPECT_EQ(engine.ops().setDrvParameter(h, DRVP_STMT_KEYSET_SIZE, &keyset), ER_SUCCESS);
    }
    EXPECT_EQ(OpenScrollable(h, sql), ER_SUCCESS) << Errors(h);
    EXPECT_EQ(State(h)->CursType, type);
    return h;
  }

  // From now on the engine's statements for cursor h are counted; change
  // runs (on the other connection, committed) before the n-th of them, once.
  void At(handle_t h, int n, std::function<void()> change) {
    statements = 0;
    ip.beforeOn = [this, h, n, change, busy = false](const std::string& op, handle_t on) mutable {
      TSCCL* s = State(h);
      if (busy || op != "execute" || (on != h && on != s->hSCCurs && on != s->hSCCurs2)) return;
      if (++statements == n && change) {
        busy = true;
        change();
        busy = false;
      }
    };
  }
  int statements = 0;
  std::vector<handle_t> cursors;

  void MixedCursorMovesFromTheRowsShown();
};

// An empty row (a deleted key's place) shows NULL in every column.
inline const std::string kGone = "NULL";

#define INTERLEAVE_TESTS(Fixture)                                                                          \
  TEST_F(Fixture, DynamicRowGoneBeforeItsOldValuesRead) {                                                  \
    /* Key 2 is deleted right after the rows were read: a read-only cursor  */                             \
    /* reads no old values (two statements), so its rowset is the one read; */                             \
    /* one that compares old values finds them short and reads again.       */                             \
    struct Case {                                                                                          \
      sgn32 conc;                                                                                          \
      std::vector<std::string> rows;                                                                       \
      int statements;                                                                                      \
    } cases[] = {{SQL_CONCUR_READ_ONLY, {"1", "2", "3", "4"}, 2},                                          \
                 {SQL_CONCUR_VALUES, {"1", "3", "4", "5"}, 6}};                                            \
    for (const Case& c : cases) {                                                                          \
      SCOPED_TRACE("concurrency " + std::to_string(c.conc));                                               \
      FillKeys(Keys(1, 20));                                                                               \
      handle_t h = Open(SQL_CURSOR_DYNAMIC, 4, c.conc);                                                    \
      At(h, 3, [&] { Write("DELETE FROM ilv WHERE k = 2"); });                                             \
      XFetchAnswer a = XFetch(h, 0, SQL_FETCH_FIRST);                                                      \
      EXPECT_EQ(a.rc, ER_SUCCESS) << Errors(h);                                                            \
      EXPECT_EQ(a.crow, 4u);                                                                               \
      EXPECT_EQ(a.First(), c.rows);                                                                        \
      EXPECT_EQ(a.status, Statuses(4, 0));                                                                 \
      EXPECT_EQ(statements, c.statements);                                                                 \
      ip.beforeOn = nullptr;                                                                               \
    }                                                                                                      \
  }                                                                                                        \
  TEST_F(Fixture, KeysetRowsetKeepsEveryKeyInItsPlace) {                                                   \
    /* Rowset 10 over keys 1..20, key 3 deleted after the execute: the     */                              \
    /* rowset read comes back short and is read again with its keys. Keys  */                              \
    /* go or come back between the two reads: each row stands at its own  */                               \
    /* key's place all the same, and no more than ten come back. With     */                               \
    /* optimistic concurrency the old values, read last, stand at their   */                               \
    /* rows' places too: key 3 back and key 7 gone before their read      */                               \
    /* makes the whole rowset read again.                                  */                              \
    struct Case {                                                                                          \
      const char* what;                                                                                    \
      sgn32 conc;                                                                                          \
      std::vector<std::pair<int, std::string>> changes; /* before statement n */                           \
      std::vector<std::string> rows;                                                                       \
      std::vector<int> status;                                                                             \
    } cases[] = {                                                                                          \
        {"key 6 gone between the reads",                                                                   \
         SQL_CONCUR_READ_ONLY,                                                                             \
         {{2, "DELETE FROM ilv WHERE k = 6"}},                                                             \
         {"1", "2", kGone, "4", "5", kGone, "7", "8", "9", "10"},                                          \
         {0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},                                                                  \
        {"key 6 missing from the rowset read, back for the second",                                        \
         SQL_CONCUR_READ_ONLY,                                                                             \
         {{1, "DELETE FROM ilv WHERE k = 6"}, {2, "INSERT INTO ilv VALUES " + Row(6)}},                    \
         {"1", "2", kGone, "4", "5", "6", "7", "8", "9", "10"},                                            \
         {0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},                                                                  \
        {"key 6 missing from the rowset read, then back and key 8 gone",                                   \
         SQL_CONCUR_READ_ONLY,                                                                             \
         {{1, "DELETE FROM ilv WHERE k = 6"},                                                              \
          {2, "INSERT INTO ilv VALUES " + Row(6)},                                                         \
          {2, "DELETE FROM ilv WHERE k = 8"}},                                                             \
         {"1", "2", kGone, "4", "5", "6", "7", kGone, "9", "10"},                                          \
         {0, 0, 1, 0, 0, 0, 0, 1, 0, 0}},                                                                  \
        {"key 3 back and key 7 gone before the old values' read",                                          \
         SQL_CONCUR_VALUES,                                                                                \
         {{3, "INSERT INTO ilv VALUES " + Row(3)}, {3, "DELETE FROM ilv WHERE k = 7"}},                    \
         {"1", "2", "3", "4", "5", "6", kGone, "8", "9", "10"},                                            \
         {0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},                                                                  \
    };                                                                                                     \
    for (const Case& c : cases) {                                                                          \
      SCOPED_TRACE(c.what);                                                                                \
      FillKeys(Keys(1, 20));                                                                               \
      handle_t h = Open(SQL_CURSOR_KEYSET_DRIVEN, 10, c.conc);                                             \
      Write("DELETE FROM ilv WHERE k = 3");                                                                \
      int n = 0;                                                                                           \
      ip.beforeOn = [&](const std::string& op, handle_t on) {                                              \
        TSCCL* s = State(h);                                                                               \
        if (op != "execute" || (on != h && on != s->hSCCurs && on != s->hSCCurs2)) return;                 \
        ++n;                                                                                               \
        for (auto& [at, sql] : c.changes)                                                                  \
          if (at == n) Write(sql);                                                                         \
      };                                                                                                   \
      XFetchAnswer a = XFetch(h, 1);                                                                       \
      ip.beforeOn = nullptr;                                                                               \
      EXPECT_EQ(a.rc, ER_SUCCESS) << Errors(h);                                                            \
      EXPECT_EQ(a.crow, 10u);                                                                              \
      EXPECT_EQ(a.First(), c.rows);                                                                        \
      EXPECT_EQ(a.status, c.status);                                                                       \
      if (c.conc == SQL_CONCUR_VALUES) {                                                                   \
        Dataset* v = State(h)->pDSOptConcColVals;                                                          \
        EXPECT_EQ(RowsText(v).size(), 10u);                                                                \
        std::vector<std::string> keys;                                                                     \
        for (const std::string& r : RowsText(v)) keys.push_back(r.substr(0, r.find('|')));                 \
        EXPECT_EQ(keys, c.rows);                                                                           \
      }                                                                                                    \
      Write("DELETE FROM ilv");                                                                            \
    }                                                                                                      \
  }                                                                                                        \
  TEST_F(Fixture, DynamicLastRepeatsItselfWhenTheSliceChanges) {                                           \
    /* Rows change between the slice's key read and its row read: the read */                              \
    /* is repeated as LAST, never continued from the old slice's first key, */                             \
    /* and the result's size is not taken from a rowset cut by the change. */                              \
    struct Case {                                                                                          \
      std::vector<int> keys;                                                                               \
      std::vector<std::string> changes;                                                                    \
      std::vector<std::string> rows;                                                                       \
    } cases[] = {                                                                                          \
        {Keys(10, 200, 10),                                                                                \
         {"DELETE FROM ilv WHERE k = 180", "INSERT INTO ilv VALUES " + Row(171),                           \
          "INSERT INTO ilv VALUES " + Row(172)},                                                           \
         {"171", "172", "190", "200"}},                                                                    \
        {Keys(1, 20), {"DELETE FROM ilv WHERE k = 18"}, {"16", "17", "19", "20"}},                         \
    };                                                                                                     \
    for (const Case& c : cases) {                                                                          \
      SCOPED_TRACE(c.changes[0]);                                                                          \
      FillKeys(c.keys);                                                                                    \
      handle_t h = Open(SQL_CURSOR_DYNAMIC, 4);                                                            \
      At(h, 2, [&] {                                                                                       \
        for (const std::string& sql : c.changes) Write(sql);                                               \
      });                                                                                                  \
      XFetchAnswer a = XFetch(h, 0, SQL_FETCH_LAST);                                                       \
      ip.beforeOn = nullptr;                                                                               \
      EXPECT_EQ(a.rc, ER_SUCCESS) << Errors(h);                                                            \
      EXPECT_EQ(a.First(), c.rows);                                                                        \
      EXPECT_EQ(a.rsltSetSize, -1);                                                                        \
      /* NEXT from there is past the end; PRIOR the rows before. */                                        \
      EXPECT_EQ(XFetch(h, 0, SQL_FETCH_NEXT).rc, ER_SCRL_RSLTSET_END);                                     \
      EXPECT_EQ(XFetch(h, 0, SQL_FETCH_PRIOR).First(), c.rows);                                            \
    }                                                                                                      \
  }                                                                                                        \
  TEST_F(Fixture, NegativeRelativeFromTheFirstRowsetIsBeforeTheStart) {                                    \
    /* From the first rowset any move back answers "before the start", as  */                              \
    /* PRIOR does; from a later rowset a move passing the start by at most */                              \
    /* a rowset gives the first rowset. "RELATIVE -1 until no data" ends.  */                              \
    FillKeys(Keys(1, 100));                                                                                \
    struct Kind {                                                                                          \
      sgn32 type, rowset, keyset;                                                                          \
    } kinds[] = {                                                                                          \
        {SQL_CURSOR_DYNAMIC, 7, 0}, {SQL_CURSOR_KEYSET_DRIVEN, 7, 10}, {SQL_CURSOR_KEYSET_DRIVEN, 1, 2}};  \
    for (const Kind& k : kinds) {                                                                          \
      SCOPED_TRACE("type " + std::to_string(k.type) + " rowset " + std::to_string(k.rowset) + " keyset " + \
                   std::to_string(k.keyset));                                                              \
      handle_t h = Open(k.type, k.rowset, SQL_CONCUR_READ_ONLY, k.keyset);                                 \
      const auto first = Range(1, k.rowset);                                                               \
      for (sgn32 back : {1, k.rowset, k.rowset + 1, 50}) {                                                 \
        SCOPED_TRACE("RELATIVE -" + std::to_string(back));                                                 \
        ASSERT_EQ(XFetch(h, 0, SQL_FETCH_FIRST).First(), first) << Errors(h);                              \
        XFetchAnswer a = XFetch(h, -back, SQL_FETCH_RELATIVE);                                             \
        EXPECT_EQ(a.rc, ER_SCRL_RSLTSET_START);                                                            \
        EXPECT_EQ(a.crow, 0u);                                                                             \
        EXPECT_EQ(XFetch(h, 0, SQL_FETCH_NEXT).First(), first);                                            \
      }                                                                                                    \
      /* Passing the start from the rowset at row 4 by less than a rowset. */                              \
      ASSERT_EQ(XFetch(h, 0, SQL_FETCH_FIRST).rc, ER_SUCCESS);                                             \
      ASSERT_EQ(XFetch(h, 3, SQL_FETCH_RELATIVE).First(), Range(4, 3 + k.rowset));                         \
      if (k.rowset > 3) {                                                                                  \
        EXPECT_EQ(XFetch(h, -k.rowset, SQL_FETCH_RELATIVE).First(), first);                                \
      }                                                                                                    \
      /* Back a row at a time from the last rowset, to before the start. */                                \
      ASSERT_EQ(XFetch(h, 0, SQL_FETCH_LAST).First(), Range(101 - k.rowset, 100));                         \
      int moves = 0;                                                                                       \
      XFetchAnswer a;                                                                                      \
      for (int start = 100 - k.rowset; moves < 200; start--, moves++) {                                    \
        a = XFetch(h, -1, SQL_FETCH_RELATIVE);                                                             \
        if (a.rc != ER_SUCCESS) break;                                                                     \
        ASSERT_EQ(a.First(), Range(start, start + k.rowset - 1)) << "move " << moves;                      \
      }                                                                                                    \
      EXPECT_EQ(a.rc, ER_SCRL_RSLTSET_START);                                                              \
      EXPECT_EQ(moves, 100 - k.rowset);                                                                    \
    }                                                                                                      \
  }                                                                                                        \
  TEST_F(Fixture, MixedCursorMovesFromTheRowsShown) { MixedCursorMovesFromTheRowsShown(); }

// A mixed cursor, keyset 7 and rowset 3, over keys 1..20 of sx (key k) and sx2
// (key g, k) while the other connection commits between the client's calls
// or (at > 0) before the engine's at-th statement of a fetch. Inside the
// window a deleted key keeps its place; a move that leaves the window goes on
// from the rows shown as the result stands now: NEXT after the last of them,
// PRIOR before the first, RELATIVE counted from the first. Rows put before a
// window that began the result are read, not assumed absent.
inline void InterleaveServerHold::MixedCursorMovesFromTheRowsShown() {
  struct Shape {
    const char* what;
    const char* table;
    const char* sql;
    std::string (*values)(int k);  // a row's VALUES list
  };
  const Shape shapes[] = {
      {"key k", "sx", "SELECT k, v + 1 AS x, upper(a) AS ua FROM sx ORDER BY k",
       [](int k) { return "(" + std::to_string(k) + ", " + std::to_string(100 - k) + ", 'r')"; }},
      {"key (g, k)", "sx2", "SELECT k, v + 1 AS x, upper(a) AS ua FROM sx2 ORDER BY k",
       [](int k) {
         return "(" + std::to_string(k % 2) + ", " + std::to_string(k) + ", " + std::to_string(100 - k) +
                ", 'r')";
       }},
      // The seek from a key inside the window needs its ORDER BY value too.
      {"key k, ordered by v descending", "sx", "SELECT k, v + 1 AS x, upper(a) AS ua FROM sx ORDER BY v DESC",
       [](int k) { return "(" + std::to_string(k) + ", " + std::to_string(100 - k) + ", 'r')"; }},
  };
  // %t stands for the table, %k for key k's row.
  struct Step {
    int at;
    std::string change;
    uns16 ft;
    sgn32 irow;
    std::vector<std::string> rows;  // none: before the start
  };
  const std::string del2 = "DELETE FROM %t WHERE k = 2", del8 = "DELETE FROM %t WHERE k = 8";
  const std::string put0 = "INSERT INTO %t VALUES %0";
  const Step first{0, "", SQL_FETCH_FIRST, 0, {"1", "2", "3"}};
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"NEXT past the window after a key inside it went",
       {first,
        {0, del2, SQL_FETCH_NEXT, 0, {"4", "5", "6"}},
        {0, "", SQL_FETCH_NEXT, 0, {"7", "8", "9"}},
        {0, "", SQL_FETCH_NEXT, 0, {"10", "11", "12"}}}},
      {"NEXT past the window, a key gone between the slice's read and its rows' read",
       {first,
        {0, del2, SQL_FETCH_NEXT, 0, {"4", "5", "6"}},
        {2, del8, SQL_FETCH_NEXT, 0, {"7", kGone, "9"}},
        {0, "", SQL_FETCH_NEXT, 0, {"10", "11", "12"}}}},
      {"RELATIVE past the window after a key inside it went",
       {first,
        {0, "", SQL_FETCH_NEXT, 0, {"4", "5", "6"}},
        {0, del2, SQL_FETCH_RELATIVE, 3, {"7", "8", "9"}}}},
      {"PRIOR from a window that began the result, a row put before it",
       {first,
        {0, put0, SQL_FETCH_PRIOR, 0, {"0", "1", "2"}},
        {0, "", SQL_FETCH_PRIOR, 0, {}},
        {0, "", SQL_FETCH_NEXT, 0, {"0", "1", "2"}}}},
      {"RELATIVE -1 from a window that began the result, a row put before it",
       {first,
        {0, put0, SQL_FETCH_RELATIVE, -1, {"0", "1", "2"}},
        {0, "", SQL_FETCH_RELATIVE, -1, {}},
        {0, "", SQL_FETCH_NEXT, 0, {"0", "1", "2"}}}},
      {"PRIOR out of the window after a key before the rowset went",
       {first,
        {0, "", SQL_FETCH_RELATIVE, 7, {"8", "9", "10"}},
        {0, "", SQL_FETCH_RELATIVE, 1, {"9", "10", "11"}},
        {0, del8, SQL_FETCH_PRIOR, 0, {"5", "6", "7"}},
        {0, "", SQL_FETCH_NEXT, 0, {"9", "10", "11"}}}},
      {"NEXT from a short rowset at the end after rows were put after it",
       {{0, "", SQL_FETCH_LAST, 0, {"18", "19", "20"}},
        {0, "", SQL_FETCH_RELATIVE, 2, {"20"}},
        {0, "INSERT INTO %t VALUES %21, %22", SQL_FETCH_NEXT, 0, {"21", "22"}}}},
      {"RELATIVE back out of the window after a key before the rowset went",
       {first,
        {0, "", SQL_FETCH_RELATIVE, 7, {"8", "9", "10"}},
        {0, "", SQL_FETCH_RELATIVE, 1, {"9", "10", "11"}},
        {0, del8, SQL_FETCH_RELATIVE, -3, {"5", "6", "7"}}}},
  };
  for (const Shape& shape : shapes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(shape.what) + ": " + c.what);
      std::string rows;
      for (int k = 1; k <= 20; k++) rows += (k > 1 ? ", " : "") + shape.values(k);
      ASSERT_EQ(Exec(Reader(), std::string("DELETE FROM ") + shape.table), ER_SUCCESS) << Errors(Reader());
      ASSERT_EQ(Exec(Reader(), std::string("INSERT INTO ") + shape.table + " VALUES " + rows), ER_SUCCESS)
          << Errors(Reader());
      handle_t h = Open(SQL_CURSOR_KEYSET_DRIVEN, 3, SQL_CONCUR_READ_ONLY, 7, shape.sql);
      ASSERT_EQ(State(h)->KSSize, 7);
      int n = 0;
      for (const Step& st : c.steps) {
        SCOPED_TRACE("step " + std::to_string(++n));
        std::string change;
        for (size_t i = 0; i < st.change.size(); i++) {
          size_t digits = 0;
          if (st.change[i] != '%') {
            change += st.change[i];
          } else if (st.change[i + 1] == 't') {
            change += shape.table;
            i++;
          } else {
            change += shape.values(std::stoi(st.change.substr(i + 1), &digits));
            i += digits;
          }
        }
        if (!change.empty() && st.at == 0) Write(change);
        if (!change.empty() && st.at > 0) At(h, st.at, [&] { Write(change); });
        XFetchAnswer a = XFetch(h, st.irow, st.ft);
        ip.beforeOn = nullptr;
        if (st.at > 0) {
          EXPECT_GE(statements, st.at) << "the change never ran";
        }
        EXPECT_EQ(a.rc, st.rows.empty() ? ER_SCRL_RSLTSET_START : ER_SUCCESS) << Errors(h);
        EXPECT_EQ(a.First(), st.rows);
        if (st.rows.empty()) continue;
        std::vector<int> status;
        for (const std::string& r : st.rows) status.push_back(r == kGone ? SQL_ROW_DELETED : SQL_ROW_SUCCESS);
        status.resize(3, SQL_ROW_NOROW);
        EXPECT_EQ(a.status, status);
      }
      engine.ops().endCursor(h);
      cursors.pop_back();
    }
  }
}

}  // namespace engine_test
