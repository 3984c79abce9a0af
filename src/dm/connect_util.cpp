// Helpers shared by the connect functions.

#include "dm/connect_util.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dm/dm_internal.h"
#include "odbcconfig/config.h"
#include "odbcconfig/conversions.h"
#include "odbcconfig/installer.h"
#include "odbcinst.h"

void _zolandm_profile_read(const char* section, const char* key, char* buf, int size) {
  // Cleared before the lookup, so the buffer holds a terminated string even if the lookup writes
  // nothing; size must be at least 1.
  buf[0] = '\0';
  _zolandm_profile_lookup(section, key, buf, size, "odbc.ini", ODBC_BOTH_DSN, nullptr);
}

bool _zolandm_is_on(const char* value) {
  // Case is ignored only for the words: "YES" and "On" count, while "1" must match exactly, so "
  // 1" or "true" is off.
  return strcasecmp(value, "on") == 0 || strcasecmp(value, "yes") == 0 || std::strcmp(value, "1") == 0;
}

int _zolandm_is_on_or_1(const char* value) {
  // Unlike _zolandm_is_on, "yes" is off here: UnloadSafe=yes gives 0.
  return strcasecmp(value, "on") == 0 || std::strcmp(value, "1") == 0 ? 1 : 0;
}

// Inverts the switch: ThreadManager=on gives 0, while an empty or any other value gives 1.
int _zolandm_thread_safe(const char* thread_manager) { return _zolandm_is_on_or_1(thread_manager) ? 0 : 1; }

SQLRETURN _zolandm_fail_unreadable(zolandm_dbc* dbc, int read_errno) {
  std::string text =
      std::string("The ODBC configuration files could not be read: ") + std::strerror(read_errno);
  _zolandm_diag_add(dbc, ZOLANDM_E_08001, text.c_str());
  return ZOLANDM_ERROR;
}

std::string _zolandm_connstr_value(zolandm_config* cfg, const char* key) {
  // A missing key and a key found with a null value both give an empty string, so callers cannot
  // tell them apart.
  if (cfg == nullptr || _zolandm_cfg_find(cfg, "ODBC", key) != 0 || cfg->value == nullptr) return {};
  return cfg->value;
}

void _zolandm_convert_out(const void* src, char src_width, void* dst, char dst_width, int dst_max) {
  if (src == nullptr || dst == nullptr || dst_max <= 0) return;
  // The conversion helpers take a SQLSMALLINT bound, so 40000 becomes 32767; the same-width paths
  // use dst_max itself.
  SQLSMALLINT size = static_cast<SQLSMALLINT>(dst_max > 32767 ? 32767 : dst_max);
  if (src_width == dst_width) {
    if (dst_width == 'W') {
      const auto* s = static_cast<const SQLWCHAR*>(src);
      auto* d = static_cast<SQLWCHAR*>(dst);
      int i = 0;
      // Copies at most dst_max - 1 characters to leave room for the terminator: dst_max 4 and
      // "hello" give "hel".
      for (; i < dst_max - 1 && s[i] != 0; ++i) d[i] = s[i];
      d[i] = 0;
    } else {
      std::snprintf(static_cast<char*>(dst), static_cast<size_t>(dst_max), "%s",
                    static_cast<const char*>(src));
    }
  } else if (dst_width == 'W') {
    _zolandm_mbs_to_wcs_buf(static_cast<const char*>(src), static_cast<SQLWCHAR*>(dst), size, nullptr);
  } else {
    _zolandm_wcs_to_mbs_buf(static_cast<const SQLWCHAR*>(src), static_cast<char*>(dst), size, nullptr);
  }
}

bool _zolandm_replace_owned(char** field, const char* text) {
  char* copy = nullptr;
  // The copy is made before the old value is freed, so a failed copy leaves the field untouched;
  // null text frees the field and sets it to null.
  if (text != nullptr && (copy = _zolandm_strdup(text)) == nullptr) return false;
  std::free(*field);
  *field = copy;
  return true;
}

SQLRETURN _zolandm_connect_failure_exit(zolandm_dbc* dbc, bool consulted_pool, SQLRETURN rc) {
  if (!consulted_pool || dbc->pool_entry == nullptr) return rc;
  char wait[1024] = "";
  _zolandm_profile_lookup("ODBC Connection Pooling", "Retry Wait", wait, sizeof wait, "odbcinst.ini",
                          ODBC_BOTH_DSN, nullptr);
  // A missing Retry Wait gives 0, and a non-numeric one parses as 0, so the deadline is now.
  long seconds = wait[0] != '\0' ? std::strtol(wait, nullptr, 10) : 0;
  // Retry Wait=30 read when _zolandm_now() is T gives a deadline of T + 30; it is stored before
  // the record goes back to the pool below.
  dbc->cp_retry_until = _zolandm_now() + seconds;
  _zolandm_pool_return_conn(dbc);
  return rc;
}

int _zolandm_attach_named_driver(zolandm_dbc* dbc, const std::string& dsn, const std::string& driver,
                                 char width) {
  std::string section = dsn;
  if (section.empty())
    section = "default";
  else
    _zolandm_dsn_trace_setup(section.c_str());
  char thread_manager[1024];
  char unload_safe[1024];
  // These settings come from the section even when the caller named the driver directly.
  _zolandm_profile_read(section.c_str(), "ThreadManager", thread_manager, sizeof thread_manager);
  _zolandm_profile_read(section.c_str(), "UnloadSafe", unload_safe, sizeof unload_safe);
  std::string name = driver;
  if (name.empty()) {
    char buf[1024];
    _zolandm_profile_read(section.c_str(), "Driver", buf, sizeof buf);
    name = buf;
  }
  if (name.empty()) return -1;
  int attached =
      _zolandm_driver_attach(section.c_str(), name.c_str(), dbc, _zolandm_thread_safe(thread_manager),
                             _zolandm_is_on_or_1(unload_safe), width);
  return attached == 0 || attached == 1 ? attached : -2;
}
