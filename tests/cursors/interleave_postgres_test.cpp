// Another connection commits between the engine's statements of a fetch, on
// the PostgreSQL test server.
#include "cursors/interleave_fixture.h"

namespace engine_test {
namespace {

class InterleavePostgres : public OnPostgres<InterleaveServerHold> {
 protected:
  handle_t Reader() override { return hPg; }
  handle_t Writer() override { return hPg2; }
  void MakeTables() override {
    MakeTable("ilv", "k INTEGER PRIMARY KEY, a INTEGER, v VARCHAR(20)");
    MakeTable("sx", "k INTEGER PRIMARY KEY, v INTEGER, a VARCHAR(20)");
    MakeTable("sx2", "g INTEGER NOT NULL, k INTEGER NOT NULL, v INTEGER, a VARCHAR(20), PRIMARY KEY (g, k)");
  }
};

INTERLEAVE_TESTS(InterleavePostgres)

}  // namespace
}  // namespace engine_test
