// SQLGetPrivateProfileString and SQLWritePrivateProfileString: one key of
// odbc.ini, odbcinst.ini or any initialisation file, in the user's or the
// system's scope as the configuration mode says. A write opens its file for
// the write (made when missing, locked against other processes), edits and
// saves it; when it fails, the file its open made goes again.
#include "odbcconfig/config.h"
#include "odbcconfig/config_internal.h"
#include "odbcconfig/installer.h"

#include <cerrno>
#include <cstring>

namespace {

// One read of one file: odbc.ini or odbcinst.ini of the current scope when the
// name says so, else the path given. *unread (if given) tells that no file
// could be read (the default is copied then); *error (if given and still 0)
// gets why a file that is there could not be read or located.
// The text of a file to read as _zolandm_cfg_open_named names it, without the create flag:
// odbc.ini or odbcinst.ini of the current scope when the name says so, else the path given.
// Null when there is none or it cannot be read; *error (if given and still 0) gets why a file
// that is there could not be located or read.
odbcconfig::IniText text_of(const char* file_name, int* error) ZOLANDM_INSTALLER_REQUIRED {
  char located[1024];
  const char* path = file_name;
  bool system = false;
  if (file_name && (std::strstr(file_name, "odbc.ini") || std::strstr(file_name, "ODBC.INI")))
    path = odbcconfig::locate_for_read(ZOLANDM_ODBC_INI, located, sizeof located, error, &system);
  else if (file_name && (std::strstr(file_name, "odbcinst.ini") || std::strstr(file_name, "ODBCINST.INI")))
    path = odbcconfig::locate_for_read(ZOLANDM_ODBCINST_INI, located, sizeof located, error, &system);
  return odbcconfig::read_ini(path, error, system);
}

int read_file(const char* section, const char* key, const char* default_value, char* buffer, int size,
              const char* file_name, bool* unread, int* error) ZOLANDM_INSTALLER_REQUIRED {
  buffer[0] = '\0';
  // Held until the read is done: the copy lives while it is used.
  odbcconfig::IniText text = text_of(file_name, error);
  if (!text) {
    if (default_value) _zolandm_copy_bounded(buffer, default_value, static_cast<size_t>(size));
    if (unread) *unread = true;
    return static_cast<int>(std::strlen(buffer));
  }
  const zolandm_config* config = text->config();
  if (!section || !*section) return odbcconfig::list_sections(config, buffer, size);
  if (!key || !*key) return odbcconfig::list_keys(config, section, buffer, size);
  const char* in_effect = default_value && *default_value ? default_value : " ";
  const char* result = odbcconfig::find_value(config, section, key);
  if (!result) result = std::strcmp(in_effect, " ") == 0 ? "" : in_effect;
  _zolandm_copy_bounded(buffer, result, static_cast<size_t>(size));
  return static_cast<int>(std::strlen(buffer));
}

// _zolandm_profile_read_file; *error (if given and still 0) gets why a file
// that is there could not be read.
int profile_read_file(const char* section, const char* key, const char* default_value, char* buffer, int size,
                      const char* file_name, int* error) ZOLANDM_INSTALLER_REQUIRED {
  if (!buffer || size <= 0) return 0;
  bool unread = false;
  int length = read_file(section, key, default_value, buffer, size, file_name, &unread, error);
  if (unread) _zolandm_inst_err_push(ODBC_ERROR_INVALID_PATH);
  // A list that did not fit reports `size`: it is cut as well.
  if (length >= size - 1) _zolandm_inst_err_push(ODBC_ERROR_INVALID_BUFF_LEN);
  return length;
}

// One read for a null file name: odbc.ini of the current scope.
// A missing path reads as an empty result.
int read_once(const char* section, const char* key, const char* default_value, char* buffer, int size,
              const char* file_name, int* error) ZOLANDM_INSTALLER_REQUIRED {
  if (file_name) return profile_read_file(section, key, default_value, buffer, size, file_name, error);
  char path[1024];
  if (!odbcconfig::locate_for_read(ZOLANDM_ODBC_INI, path, sizeof path, error)) {
    buffer[0] = '\0';
    return 0;
  }
  return profile_read_file(section, key, default_value, buffer, size, path, error);
}

// One write of one file. *may_fall_back (if given) tells whether a write of
// the other scope may stand in for a failed one: when the file is not there
// and could not be made, or could not be saved; never when it is there but
// could not be read, which the other scope's file cannot make up for.
BOOL write_file(const char* section, const char* key, const char* value, const char* file_name,
                bool* may_fall_back) ZOLANDM_INSTALLER_REQUIRED {
  if (may_fall_back) *may_fall_back = false;
  if (!section || !*section) {
    _zolandm_inst_err_push(ODBC_ERROR_INVALID_REQUEST_TYPE);
    return FALSE;
  }
  zolandm_config* config = nullptr;
  if (_zolandm_cfg_open_named(&config, file_name, 1) < 0) {
    if (may_fall_back) *may_fall_back = errno == ENOENT || errno == ENOTDIR;
    _zolandm_inst_err_push(ODBC_ERROR_GENERAL_ERR);
    return FALSE;
  }
  // An edit fails only for want of memory; saving then would report the
  // old text as written. A file the open made goes again with a failed write,
  // before the free lets other writers in.
  if (_zolandm_cfg_set(config, section, key, value) < 0) {
    odbcconfig::remove_made_file(config);
    _zolandm_cfg_free(config);
    _zolandm_inst_err_push(ODBC_ERROR_OUT_OF_MEM);
    return FALSE;
  }
  BOOL ok = TRUE;
  if (_zolandm_cfg_save(config) < 0) {
    odbcconfig::remove_made_file(config);
    if (may_fall_back) *may_fall_back = true;
    _zolandm_inst_err_push(ODBC_ERROR_REQUEST_FAILED);
    ok = FALSE;
  }
  _zolandm_cfg_free(config);
  return ok;
}

// A write of odbc.ini of the current scope, located with the create flag.
// *no_path (if given) tells that the scope has no such file at all; a home
// directory that could not be looked up is an error, not a missing path.
BOOL write_located(const char* section, const char* key, const char* value,
                   bool* no_path) ZOLANDM_INSTALLER_REQUIRED {
  char path[1024];
  int error = 0;
  if (!odbcconfig::locate_ini_file(path, sizeof path, ZOLANDM_ODBC_INI, 1, &error)) {
    if (error != 0) {
      _zolandm_inst_err_push(ODBC_ERROR_GENERAL_ERR);
    } else if (no_path) {
      *no_path = true;
    }
    return FALSE;
  }
  return write_file(section, key, value, path, nullptr);
}

// Scope and mode go back to their defaults at the end of every read and write.
void reset_mode_and_scope() ZOLANDM_INSTALLER_REQUIRED {
  _zolandm_config_scope = 0;
  _zolandm_config_mode = ODBC_BOTH_DSN;
}

// The reads of one configuration mode: one scope for the user's or the system's mode; for
// both, the user's scope, then the system's when that gave nothing (`between` runs before the
// second read). A user's file that is there but could not be read (`error` set by the first
// read) ends the lookup: its data sources are not the system's. -1 for a mode out of range,
// with nothing read.
template <typename Read, typename Between>
int read_in_mode(unsigned short mode, const int& error, Read read,
                 Between between) ZOLANDM_INSTALLER_REQUIRED {
  switch (mode) {
    case ODBC_USER_DSN:
    case ODBC_SYSTEM_DSN:
      _zolandm_config_scope = mode == ODBC_USER_DSN ? 0 : 1;
      return read();
    case ODBC_BOTH_DSN: {
      _zolandm_config_scope = 0;
      int length = read();
      if (length != 0 || error != 0) return length;
      between();
      _zolandm_config_scope = 1;
      return read();
    }
    default:
      return -1;
  }
}

int get_profile_string(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault, LPSTR lpszRetBuffer,
                       int cbRetBuffer, LPCSTR lpszFilename) ZOLANDM_INSTALLER_REQUIRED {
  _zolandm_inst_err_clear();
  if (!lpszRetBuffer || cbRetBuffer <= 0) {
    _zolandm_inst_err_set(ODBC_ERROR_INVALID_BUFF_LEN);
    return 0;
  }
  if (!lpszDefault) {
    _zolandm_inst_err_set(ODBC_ERROR_GENERAL_ERR);
    return 0;
  }
  int error = 0;
  int length = read_in_mode(
      _zolandm_config_mode, error,
      [&]() ZOLANDM_INSTALLER_REQUIRED {
        return read_once(lpszSection, lpszEntry, lpszDefault, lpszRetBuffer, cbRetBuffer, lpszFilename,
                         &error);
      },
      // The user attempt's errors go with its empty result.
      []() ZOLANDM_INSTALLER_REQUIRED { _zolandm_inst_err_clear(); });
  if (length >= 0) return length;
  _zolandm_inst_err_set(ODBC_ERROR_GENERAL_ERR);
  return 0;
}

BOOL write_profile_string(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszString,
                          LPCSTR lpszFilename) ZOLANDM_INSTALLER_REQUIRED {
  _zolandm_inst_err_clear();
  switch (_zolandm_config_mode) {
    case ODBC_USER_DSN:
    case ODBC_SYSTEM_DSN:
      _zolandm_config_scope = _zolandm_config_mode == ODBC_USER_DSN ? 0 : 1;
      if (lpszFilename) return _zolandm_profile_write_file(lpszSection, lpszEntry, lpszString, lpszFilename);
      return write_located(lpszSection, lpszEntry, lpszString, nullptr);
    case ODBC_BOTH_DSN: {
      _zolandm_config_scope = 0;
      if (lpszFilename) {
        bool may_fall_back = false;
        if (write_file(lpszSection, lpszEntry, lpszString, lpszFilename, &may_fall_back)) return TRUE;
        if (!may_fall_back) return FALSE;
        _zolandm_inst_err_clear();
        _zolandm_config_scope = 1;
        return _zolandm_profile_write_file(lpszSection, lpszEntry, lpszString, lpszFilename);
      }
      bool no_path = false;
      BOOL ok = write_located(lpszSection, lpszEntry, lpszString, &no_path);
      if (!no_path) return ok;
      _zolandm_inst_err_clear();
      _zolandm_config_scope = 1;
      return write_located(lpszSection, lpszEntry, lpszString, nullptr);
    }
    default:
      _zolandm_inst_err_set(ODBC_ERROR_GENERAL_ERR);
      return FALSE;
  }
}

}  // namespace

extern "C" {

int _zolandm_profile_read_file(const char* section, const char* key, const char* default_value, char* buffer,
                               int size, const char* file_name) {
  return profile_read_file(section, key, default_value, buffer, size, file_name, nullptr);
}

int _zolandm_profile_lookup(const char* section, const char* key, char* buffer, int size,
                            const char* file_name, unsigned short mode, int* read_errno) {
  if (read_errno) *read_errno = 0;
  if (!buffer || size <= 0) return 0;
  if (!file_name) file_name = "odbc.ini";
  odbcconfig::InstallerGuard guard;
  // The scope lives only while the lock is held: nobody else sees it change.
  unsigned short scope = _zolandm_config_scope;
  int error = 0;
  int length = read_in_mode(
      mode, error,
      [&]() ZOLANDM_INSTALLER_REQUIRED {
        return read_file(section, key, "", buffer, size, file_name, nullptr, &error);
      },
      [] {});
  if (length < 0 || error != 0) {
    buffer[0] = '\0';
    length = 0;
  }
  _zolandm_config_scope = scope;
  if (read_errno) *read_errno = error;
  return length;
}

int _zolandm_lookup_sequence_load(void) {
  odbcconfig::InstallerGuard guard;
  unsigned short scope = _zolandm_config_scope;
  int first = 0;
  for (unsigned short in : {0, 1}) {
    _zolandm_config_scope = in;
    for (const char* file : {"odbc.ini", "odbcinst.ini"}) text_of(file, &first);
  }
  _zolandm_config_scope = scope;
  return first;
}

int _zolandm_file_dsn_load(const char* file_name) {
  if (!file_name) return EINVAL;
  odbcconfig::InstallerGuard guard;
  char path[1024];
  _zolandm_file_dsn_path(file_name, path, sizeof path);
  int error = 0;
  // A text, or null for a file that is not there (or could not be read: error).
  odbcconfig::IniText text = text_of(path, &error);
  return error != 0 ? error : text ? 0 : ENOENT;
}

BOOL _zolandm_profile_write_file(const char* section, const char* key, const char* value,
                                 const char* file_name) {
  return write_file(section, key, value, file_name, nullptr);
}

int INSTAPI SQLGetPrivateProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault,
                                       LPSTR lpszRetBuffer, int cbRetBuffer, LPCSTR lpszFilename) {
  odbcconfig::InstallerGuard guard;
  int length =
      get_profile_string(lpszSection, lpszEntry, lpszDefault, lpszRetBuffer, cbRetBuffer, lpszFilename);
  reset_mode_and_scope();
  return length;
}

BOOL INSTAPI SQLWritePrivateProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszString,
                                          LPCSTR lpszFilename) {
  odbcconfig::InstallerGuard guard;
  BOOL ok = write_profile_string(lpszSection, lpszEntry, lpszString, lpszFilename);
  reset_mode_and_scope();
  return ok;
}

}  // extern "C"
