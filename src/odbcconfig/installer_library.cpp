// The installer library the manager loads from memory under the soname "libodbcinst.so.2", so
// that a driver which opens the installer library by name, or needs it, is served by the
// manager's own installer functions instead of the system's.
//
// Built on its own: no sanitizer, no C or C++ run time, no stack protector, no exceptions. It
// needs nothing, so it loads wherever the manager runs. Its installer functions forward through
// the table the manager binds; the few other installer names the host's drivers bind when they
// load are here only so that those drivers load, and refuse: none of them changes a file.
#include "odbcconfig/installer_library.h"

#include <sql.h>

namespace {

// The manager's table, bound once before the first driver loads; read by any thread a driver
// calls from.
const zolandm_installer_table* bound = nullptr;

const zolandm_installer_table* table() { return __atomic_load_n(&bound, __ATOMIC_ACQUIRE); }

}  // namespace

extern "C" {

void _zolandm_installer_bind(const zolandm_installer_table* t) {
  __atomic_store_n(&bound, t, __ATOMIC_RELEASE);
}

// Each forwarder answers 0 (FALSE) while nothing is bound.
#define ZOLANDM_FORWARD(slot, ...)            \
  const zolandm_installer_table* t = table(); \
  return t && t->slot ? t->slot(__VA_ARGS__) : 0

BOOL INSTAPI SQLGetConfigMode(UWORD* pwConfigMode) { ZOLANDM_FORWARD(get_config_mode, pwConfigMode); }

BOOL INSTAPI SQLSetConfigMode(UWORD wConfigMode) { ZOLANDM_FORWARD(set_config_mode, wConfigMode); }

int INSTAPI SQLGetPrivateProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault,
                                       LPSTR lpszRetBuffer, int cbRetBuffer, LPCSTR lpszFilename) {
  ZOLANDM_FORWARD(get_private_profile_string, lpszSection, lpszEntry, lpszDefault, lpszRetBuffer, cbRetBuffer,
                  lpszFilename);
}

int INSTAPI SQLGetPrivateProfileStringW(LPCWSTR lpszSection, LPCWSTR lpszEntry, LPCWSTR lpszDefault,
                                        LPWSTR lpszRetBuffer, int cbRetBuffer, LPCWSTR lpszFilename) {
  ZOLANDM_FORWARD(get_private_profile_string_w, lpszSection, lpszEntry, lpszDefault, lpszRetBuffer,
                  cbRetBuffer, lpszFilename);
}

BOOL INSTAPI SQLWritePrivateProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszString,
                                          LPCSTR lpszFilename) {
  ZOLANDM_FORWARD(write_private_profile_string, lpszSection, lpszEntry, lpszString, lpszFilename);
}

BOOL INSTAPI SQLWritePrivateProfileStringW(LPCWSTR lpszSection, LPCWSTR lpszEntry, LPCWSTR lpszString,
                                           LPCWSTR lpszFilename) {
  ZOLANDM_FORWARD(write_private_profile_string_w, lpszSection, lpszEntry, lpszString, lpszFilename);
}

BOOL INSTAPI SQLReadFileDSN(LPCSTR lpszFileName, LPCSTR lpszAppName, LPCSTR lpszKeyName, LPSTR lpszString,
                            WORD cbString, WORD* pcbString) {
  ZOLANDM_FORWARD(read_file_dsn, lpszFileName, lpszAppName, lpszKeyName, lpszString, cbString, pcbString);
}

BOOL INSTAPI SQLReadFileDSNW(LPCWSTR lpszFileName, LPCWSTR lpszAppName, LPCWSTR lpszKeyName,
                             LPWSTR lpszString, WORD cbString, WORD* pcbString) {
  ZOLANDM_FORWARD(read_file_dsn_w, lpszFileName, lpszAppName, lpszKeyName, lpszString, cbString, pcbString);
}

BOOL INSTAPI SQLWriteFileDSN(LPCSTR lpszFileName, LPCSTR lpszAppName, LPCSTR lpszKeyName, LPCSTR lpszString) {
  ZOLANDM_FORWARD(write_file_dsn, lpszFileName, lpszAppName, lpszKeyName, lpszString);
}

BOOL INSTAPI SQLWriteFileDSNW(LPCWSTR lpszFileName, LPCWSTR lpszAppName, LPCWSTR lpszKeyName,
                              LPCWSTR lpszString) {
  ZOLANDM_FORWARD(write_file_dsn_w, lpszFileName, lpszAppName, lpszKeyName, lpszString);
}

BOOL INSTAPI SQLValidDSN(LPCSTR lpszDSN) { ZOLANDM_FORWARD(valid_dsn, lpszDSN); }

BOOL INSTAPI SQLValidDSNW(LPCWSTR lpszDSN) { ZOLANDM_FORWARD(valid_dsn_w, lpszDSN); }

#undef ZOLANDM_FORWARD

// Bound by drivers when they load; the manager keeps no installer error stack for them and
// registers no data source.
RETCODE INSTAPI SQLInstallerError(WORD, DWORD*, LPSTR, WORD, WORD*) { return SQL_NO_DATA; }

BOOL INSTAPI SQLWriteDSNToIni(LPCSTR, LPCSTR) { return FALSE; }

BOOL INSTAPI SQLRemoveDSNFromIni(LPCSTR) { return FALSE; }

}  // extern "C"
