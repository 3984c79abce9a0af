// File data sources (".dsn" files) and the check of data source names.
#include "odbcconfig/config.h"
#include "odbcconfig/config_internal.h"
#include "odbcconfig/installer.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <strings.h>

namespace {

const char kForbidden[] = "[]{}(),;?*=!@\\";

// _zolandm_file_dsn_path; *read_errno (if given) gets why an odbcinst.ini
// that is there could not be read for the directory, else 0.
char* file_dsn_path(const char* name, char* buffer, size_t size, int* read_errno) {
  if (read_errno) *read_errno = 0;
  if (!buffer || size == 0) return buffer;
  buffer[0] = '\0';
  if (!name) return buffer;
  if (std::strchr(name, '/')) {
    _zolandm_copy_bounded(buffer, name, size);
  } else {
    const char* dir = std::getenv("FILEDSNPATH");
    char configured[1024];
    if (!dir) {
      _zolandm_profile_lookup("ODBC", "FileDSNPath", configured, sizeof configured, "odbcinst.ini",
                              ODBC_BOTH_DSN, read_errno);
      dir = configured[0] ? configured : "/etc/ODBCDataSources";
    }
    _zolandm_copy_bounded(buffer, dir, size);
    _zolandm_append_bounded(buffer, "/", size);
    _zolandm_append_bounded(buffer, name, size);
  }
  const char* dot = std::strrchr(buffer, '.');
  if (!dot || strcasecmp(dot, ".dsn") != 0) _zolandm_append_bounded(buffer, ".dsn", size);
  return buffer;
}

// The path of the file data source `file_name` for a write; null with the error in *errors when
// there is none.
const char* path_for_write(const char* file_name, char* buffer, size_t size, odbcconfig::CallErrors* errors)
    EXCLUDES(_zolandm_installer_mu) {
  if (!file_name) {
    errors->set(ODBC_ERROR_INVALID_PATH);
    return nullptr;
  }
  odbcconfig::InstallerGuard guard;
  int read_errno = 0;
  file_dsn_path(file_name, buffer, size, &read_errno);
  // An odbcinst.ini that could not be read may name another directory: the
  // file cannot be told, and no file in the default directory stands in.
  if (read_errno != 0) {
    errors->push(ODBC_ERROR_GENERAL_ERR);
    return nullptr;
  }
  return buffer;
}

// Its errors are the stack when it returns.
BOOL write_file_dsn(const char* file_name, const char* section, const zolandm_cfg_change* changes,
                    size_t count) EXCLUDES(_zolandm_installer_mu) {
  char path[1024];
  odbcconfig::CallErrors errors;
  BOOL ok = FALSE;
  if (path_for_write(file_name, path, sizeof path, &errors))
    ok = odbcconfig::write_path(path, section, changes, count, &errors, nullptr);
  errors.record(true);
  return ok;
}

}  // namespace

extern "C" {

char* _zolandm_file_dsn_path(const char* name, char* buffer, size_t size) {
  return file_dsn_path(name, buffer, size, nullptr);
}

BOOL _zolandm_dsn_chars_ok(const char* name) {
  return name && !std::strpbrk(name, kForbidden) ? TRUE : FALSE;
}

BOOL _zolandm_dsn_chars_okw(const SQLWCHAR* name) {
  if (!name) return FALSE;
  for (; *name; ++name)
    if (*name > 0 && *name < 0x80 && std::strchr(kForbidden, static_cast<char>(*name))) return FALSE;
  return TRUE;
}

BOOL INSTAPI SQLReadFileDSN(LPCSTR lpszFileName, LPCSTR lpszAppName, LPCSTR lpszKeyName, LPSTR lpszString,
                            WORD cbString, WORD* pcbString) {
  odbcconfig::InstallerGuard guard;
  _zolandm_inst_err_clear();
  int code = 0;
  if (!lpszString || cbString == 0)
    code = ODBC_ERROR_INVALID_BUFF_LEN;
  else if (lpszKeyName && !lpszAppName)
    code = ODBC_ERROR_INVALID_REQUEST_TYPE;
  else if (!lpszFileName)
    code = ODBC_ERROR_INVALID_PATH;
  if (code) {
    _zolandm_inst_err_set(code);
    if (pcbString) *pcbString = 0;
    return FALSE;
  }
  char path[1024];
  _zolandm_file_dsn_path(lpszFileName, path, sizeof path);
  // What the lookup of the directory recorded is not this call's error.
  _zolandm_inst_err_clear();

  // Zeroed first: a list cut by the buffer reports the buffer's size, not
  // where its names end, and the bytes after them must read as the end.
  std::memset(lpszString, 0, cbString);
  // Read by its own path: a data source named "odbc.ini" is not the user's odbc.ini.
  int length = odbcconfig::read_path(lpszAppName, lpszKeyName, "", lpszString, cbString, path);
  BOOL ok = _zolandm_inst_err_index < 0 ? TRUE : FALSE;
  // A list comes back with ';' after each name; the closing NUL stays.
  int limit = length;
  if (length >= cbString) {
    // Cut list: it ends with the NUL after its last non-empty name.
    limit = 0;
    for (int i = cbString - 1; i > 0; --i) {
      if (lpszString[i - 1] != '\0') {
        limit = i + 1 < cbString ? i + 1 : cbString - 1;
        break;
      }
    }
  }
  for (int i = 0; i < limit; ++i)
    if (lpszString[i] == '\0') lpszString[i] = ';';
  if (pcbString) *pcbString = static_cast<WORD>(length);
  if (length >= cbString - 1) {
    _zolandm_inst_err_push(ODBC_ERROR_OUTPUT_STRING_TRUNCATED);
    return FALSE;
  }
  return ok;
}

// A write of a file data source waits for another process's lock on it with the installer lock
// let go, and goes to the file by its own path, whatever its name holds.
BOOL INSTAPI SQLWriteFileDSN(LPCSTR lpszFileName, LPCSTR lpszAppName, LPCSTR lpszKeyName, LPCSTR lpszString) {
  const zolandm_cfg_change change = {lpszKeyName, lpszString};
  return write_file_dsn(lpszFileName, lpszAppName, &change, 1);
}

BOOL _zolandm_file_dsn_write(const char* file_name, const char* section, const zolandm_cfg_change* changes,
                             size_t count) {
  return write_file_dsn(file_name, section, changes, count);
}

BOOL INSTAPI SQLValidDSN(LPCSTR lpszDSN) {
  odbcconfig::InstallerGuard guard;
  _zolandm_inst_err_clear();
  if (!lpszDSN || !*lpszDSN || std::strlen(lpszDSN) >= 32) {
    _zolandm_inst_err_set(ODBC_ERROR_GENERAL_ERR);
    return FALSE;
  }
  return _zolandm_dsn_chars_ok(lpszDSN);
}

BOOL INSTAPI SQLValidDSNW(LPCWSTR lpszDSN) {
  odbcconfig::InstallerGuard guard;
  _zolandm_inst_err_clear();
  if (!lpszDSN || !*lpszDSN || std::wcslen(lpszDSN) >= 32) {
    _zolandm_inst_err_set(ODBC_ERROR_GENERAL_ERR);
    return FALSE;
  }
  return _zolandm_dsn_chars_okw(lpszDSN);
}

}  // extern "C"
