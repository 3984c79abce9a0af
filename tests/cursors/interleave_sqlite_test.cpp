// Another connection commits between the engine's statements of a fetch, on a
// SQLite file database that both connections share.
#include "cursors/interleave_fixture.h"

namespace engine_test {
namespace {

class InterleaveSqlite : public OnSqlite<InterleaveServerHold> {
 protected:
  handle_t Reader() override { return hConn; }
  handle_t Writer() override { return hConn2; }
  void MakeTables() override {
    ASSERT_EQ(Exec(hConn, "CREATE TABLE ilv (k INTEGER PRIMARY KEY, a INTEGER, v VARCHAR(20))"), ER_SUCCESS);
    ASSERT_EQ(Exec(hConn, "CREATE TABLE sx (k INTEGER PRIMARY KEY, v INTEGER, a VARCHAR(20))"), ER_SUCCESS);
    ASSERT_EQ(Exec(hConn,
                   "CREATE TABLE sx2 (g INTEGER NOT NULL, k INTEGER NOT NULL, v INTEGER, a VARCHAR(20), "
                   "PRIMARY KEY (g, k))"),
              ER_SUCCESS);
  }
};

INTERLEAVE_TESTS(InterleaveSqlite)

}  // namespace
}  // namespace engine_test
