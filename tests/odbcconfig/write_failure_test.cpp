// Writes through the installer never lose or corrupt a file: a write whose
// file could not be read, or whose save fails at any step, answers FALSE with
// an installer error and leaves every file as it was, byte for byte, with no
// new file beside it.
#include "odbcconfig/config.h"
#include "odbcconfig/installer.h"
#include "fixtures/odbc_env/odbc_env.h"

#include <odbcinst.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using odbcconfig_test::read_text;

std::vector<int> errors() {
  std::vector<int> out;
  for (int i = 0; i <= _zolandm_inst_err_index; ++i) out.push_back(_zolandm_inst_err_codes[i]);
  return out;
}

class WriteFailures : public odbcconfig_test::OdbcEnv {
 protected:
  void TearDown() override {
    _zolandm_cfg_fail_opens(0, 0);
    _zolandm_cfg_fail_saves(0, 0, 0);
    _zolandm_config_mode = ODBC_BOTH_DSN;
    _zolandm_config_scope = 0;
    OdbcEnv::TearDown();
  }
};

// A file made for a write is removed again when it then cannot be read.
TEST_F(WriteFailures, AFileMadeForAWriteThatCannotBeReadGoesAgain) {
  _zolandm_cfg_fail_opens(1, EMFILE);
  EXPECT_FALSE(SQLWriteFileDSN("fresh", "s", "new", "x"));
  EXPECT_EQ(errors(), std::vector<int>{ODBC_ERROR_GENERAL_ERR});
  EXPECT_FALSE(std::filesystem::exists(path("dsn/fresh.dsn")));
  EXPECT_TRUE(SQLWriteFileDSN("fresh", "s", "new", "x"));
  EXPECT_EQ(read_text(path("dsn/fresh.dsn")), "[s]\nnew = x\n");
}

}  // namespace
