// Key slices of dynamic cursors on PostgreSQL (psqlodbca.so; NULLs sort last).
#include "cursors/dynamic_scroll.h"

namespace engine_test {
namespace {

class DynamicPostgres : public DynamicScroll {
 protected:
  void SetUp() override {
    if (!getenv("SQLGATE_PG_PORT")) GTEST_SKIP() << "SQLGATE_PG_PORT not set";
    DynamicScroll::SetUp();
  }
  std::string ConnStr() override { return PgConnStr(); }
};

DYNAMIC_SCROLL_TESTS(DynamicPostgres)

// A data source that names a DBMS the engine does not know (psqlODBC does
// not honour the driver's row limit: it is only set).
class DynamicPostgresUnknownDbms : public DynamicPostgres {
 protected:
  void SetUp() override {
    setenv("SQL_DBMS_NAME", "Ingres", 1);
    DynamicPostgres::SetUp();
  }
  void TearDown() override {
    DynamicPostgres::TearDown();
    unsetenv("SQL_DBMS_NAME");
  }
};

TEST_F(DynamicPostgresUnknownDbms, OnlyTheDriversRowLimit) { UnknownDbmsGetsOnlyTheDriversRowLimit(false); }

}  // namespace
}  // namespace engine_test
