// Another connection commits between the engine's statements of a fetch, on a
// SQLite file database that both connections share.
#include "cursors/interleave_fixture.h"

namespace engine_test {
namespace {

class InterleaveSqlite : public OnSqlite<InterleaveSession> {
 protected:
  handle_t Reader() override { return hConn; }
  handle_t Writer() override { return hConn2; }
  void MakeTables() override {
    ASSERT_EQ(Exec(hConn, "CREATE TABLE ilv (k INTEGER PRIMARY KEY, a INTEGER, v VARCHAR(20))"), ER_SUCCESS);
  }
};

INTERLEAVE_TESTS(InterleaveSqlite)

}  // namespace
}  // namespace engine_test
