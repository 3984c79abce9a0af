// SQLGetPrivateProfileString and SQLWritePrivateProfileString: one key of
// odbc.ini, odbcinst.ini or any initialisation file, in the user's or the
// system's scope as the configuration mode says. A write opens its file for
// the write (made when missing, locked against other processes), edits and
// saves it; when it fails, the file its open made goes again. A write may wait
// for another process's lock on its file: it does so with the installer lock
// let go, which it takes only to locate its file and, as it returns, to make
// its errors the stack.
#include "odbcconfig/config.h"
#include "odbcconfig/config_internal.h"
#include "odbcconfig/installer.h"

#include <cerrno>
#include <cstring>

namespace {

// The text of a file to read as _zolandm_cfg_open_named names it, without the create flag:
// odbc.ini or odbcinst.ini of the current scope when the name says so, else the path given.
// Null when there is none or it cannot be read; *error (if given and still 0) gets why a file
// that is there could not be located or read.
odbcconfig::IniText text_of(const char* file_name, int* error) ZOLANDM_INSTALLER_REQUIRED {
  char located[1024];
  bool system = false;
  int which = odbcconfig::named_ini(file_name);
  if (which < 0) return odbcconfig::read_ini(file_name, error);
  const char* path = odbcconfig::locate_for_read(which, located, sizeof located, error, &system);
  return odbcconfig::read_ini(path, error, system);
}

// One read of a file's text (null: none could be read). *unread (if given) tells that there
// was none (the default is copied then).
int read_text(const odbcconfig::IniText& text, const char* section, const char* key,
              const char* default_value, char* buffer, int size, bool* unread) {
  buffer[0] = '\0';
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

// _zolandm_profile_read_file's result and errors for a text that was looked for.
int read_text_checked(const odbcconfig::IniText& text, const char* section, const char* key,
                      const char* default_value, char* buffer, int size) ZOLANDM_INSTALLER_REQUIRED {
  bool unread = false;
  int length = read_text(text, section, key, default_value, buffer, size, &unread);
  if (unread) _zolandm_inst_err_push(ODBC_ERROR_INVALID_PATH);
  // A list that did not fit reports `size`: it is cut as well.
  if (length >= size - 1) _zolandm_inst_err_push(ODBC_ERROR_INVALID_BUFF_LEN);
  return length;
}

int read_file(const char* section, const char* key, const char* default_value, char* buffer, int size,
              const char* file_name, bool* unread, int* error) ZOLANDM_INSTALLER_REQUIRED {
  // Held until the read is done: the copy lives while it is used.
  odbcconfig::IniText text = text_of(file_name, error);
  return read_text(text, section, key, default_value, buffer, size, unread);
}

// _zolandm_profile_read_file; *error (if given and still 0) gets why a file
// that is there could not be read.
int profile_read_file(const char* section, const char* key, const char* default_value, char* buffer, int size,
                      const char* file_name, int* error) ZOLANDM_INSTALLER_REQUIRED {
  if (!buffer || size <= 0) return 0;
  odbcconfig::IniText text = text_of(file_name, error);
  return read_text_checked(text, section, key, default_value, buffer, size);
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

// odbc.ini or odbcinst.ini (`which`) of `scope`, located for a write (with the create flag); null
// when the scope has none. *error gets why a file that is there could not be used, or the home
// directory could not be looked up.
const char* locate_for_write(int which, unsigned short scope, char* buffer, size_t size, int* error)
    EXCLUDES(_zolandm_installer_mu) {
  odbcconfig::InstallerGuard guard;
  unsigned short was = _zolandm_config_scope;
  _zolandm_config_scope = scope;
  const char* path = odbcconfig::locate_ini_file(buffer, size, which, 1, error);
  _zolandm_config_scope = was;
  return path;
}

// One write of one key to `path`. *errors and *may_fall_back as for write_path.
BOOL write_key(const char* section, const char* key, const char* value, const char* path,
               odbcconfig::CallErrors* errors, bool* may_fall_back) EXCLUDES(_zolandm_installer_mu) {
  const zolandm_cfg_change change = {key, value};
  return odbcconfig::write_path(path, section, &change, 1, errors, may_fall_back);
}

// One write of a file named as for _zolandm_cfg_open_named, in `scope`. *may_fall_back as for
// write_path; a home directory that could not be looked up leaves the user's file unknown, and
// no other file stands in for it.
BOOL write_named(const char* section, const char* key, const char* value, const char* file_name,
                 unsigned short scope, odbcconfig::CallErrors* errors, bool* may_fall_back)
    EXCLUDES(_zolandm_installer_mu) {
  if (may_fall_back) *may_fall_back = false;
  // The section is looked at before the file is.
  if (!section || !*section) {
    errors->push(ODBC_ERROR_INVALID_REQUEST_TYPE);
    return FALSE;
  }
  char located[1024];
  const char* path = file_name;
  int which = odbcconfig::named_ini(file_name);
  if (which >= 0) {
    int error = 0;
    path = locate_for_write(which, scope, located, sizeof located, &error);
    if (!path || error != 0) {
      if (may_fall_back) *may_fall_back = error == 0 || error == ENOENT || error == ENOTDIR;
      errors->push(ODBC_ERROR_GENERAL_ERR);
      return FALSE;
    }
  }
  return write_key(section, key, value, path, errors, may_fall_back);
}

// A write of odbc.ini of `scope`, located with the create flag. *no_path (if given) tells that
// the scope has no such file at all; a home directory that could not be looked up is an
// error, not a missing path.
BOOL write_located(const char* section, const char* key, const char* value, unsigned short scope,
                   odbcconfig::CallErrors* errors, bool* no_path) EXCLUDES(_zolandm_installer_mu) {
  char path[1024];
  int error = 0;
  if (!locate_for_write(ZOLANDM_ODBC_INI, scope, path, sizeof path, &error)) {
    if (error != 0) {
      errors->push(ODBC_ERROR_GENERAL_ERR);
    } else if (no_path) {
      *no_path = true;
    }
    return FALSE;
  }
  return write_key(section, key, value, path, errors, nullptr);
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

// The write in the configuration mode, its errors kept in *errors.
BOOL write_in_mode(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszString, LPCSTR lpszFilename,
                   odbcconfig::CallErrors* errors) EXCLUDES(_zolandm_installer_mu) {
  switch (_zolandm_config_mode) {
    case ODBC_USER_DSN:
    case ODBC_SYSTEM_DSN: {
      unsigned short scope = _zolandm_config_mode == ODBC_USER_DSN ? 0 : 1;
      if (lpszFilename)
        return write_named(lpszSection, lpszEntry, lpszString, lpszFilename, scope, errors, nullptr);
      return write_located(lpszSection, lpszEntry, lpszString, scope, errors, nullptr);
    }
    case ODBC_BOTH_DSN: {
      if (lpszFilename) {
        bool may_fall_back = false;
        if (write_named(lpszSection, lpszEntry, lpszString, lpszFilename, 0, errors, &may_fall_back))
          return TRUE;
        if (!may_fall_back) return FALSE;
        errors->clear();
        return write_named(lpszSection, lpszEntry, lpszString, lpszFilename, 1, errors, nullptr);
      }
      bool no_path = false;
      BOOL ok = write_located(lpszSection, lpszEntry, lpszString, 0, errors, &no_path);
      if (!no_path) return ok;
      errors->clear();
      return write_located(lpszSection, lpszEntry, lpszString, 1, errors, nullptr);
    }
    default:
      errors->set(ODBC_ERROR_GENERAL_ERR);
      return FALSE;
  }
}

// The stack is the write's own when it returns, whatever other threads' calls recorded while it
// waited.
BOOL write_profile_string(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszString, LPCSTR lpszFilename)
    EXCLUDES(_zolandm_installer_mu) {
  odbcconfig::CallErrors errors;
  BOOL ok = write_in_mode(lpszSection, lpszEntry, lpszString, lpszFilename, &errors);
  errors.record(true);
  return ok;
}

}  // namespace

namespace odbcconfig {

int named_ini(const char* file_name) {
  if (!file_name) return -1;
  if (std::strstr(file_name, "odbc.ini") || std::strstr(file_name, "ODBC.INI")) return ZOLANDM_ODBC_INI;
  if (std::strstr(file_name, "odbcinst.ini") || std::strstr(file_name, "ODBCINST.INI"))
    return ZOLANDM_ODBCINST_INI;
  return -1;
}

int read_path(const char* section, const char* key, const char* default_value, char* buffer, int size,
              const char* path) {
  if (!buffer || size <= 0) return 0;
  odbcconfig::IniText text = read_ini(path);
  return read_text_checked(text, section, key, default_value, buffer, size);
}

BOOL write_path(const char* path, const char* section, const zolandm_cfg_change* changes, size_t count,
                CallErrors* errors, bool* may_fall_back) {
  if (may_fall_back) *may_fall_back = false;
  if (!section || !*section) {
    errors->push(ODBC_ERROR_INVALID_REQUEST_TYPE);
    return FALSE;
  }
  zolandm_config* config = nullptr;
  if (_zolandm_cfg_open(&config, path, 1) < 0) {
    if (may_fall_back) *may_fall_back = errno == ENOENT || errno == ENOTDIR;
    errors->push(errno == ENOMEM ? ODBC_ERROR_OUT_OF_MEM : ODBC_ERROR_GENERAL_ERR);
    return FALSE;
  }
  // An edit fails only for want of memory; saving then would report the old text as written.
  // A file the open made goes again with a failed write, before the free lets other writers in.
  for (size_t i = 0; i < count; ++i) {
    if (_zolandm_cfg_set(config, section, changes[i].key, changes[i].value) < 0) {
      remove_made_file(config);
      _zolandm_cfg_free(config);
      errors->push(ODBC_ERROR_OUT_OF_MEM);
      return FALSE;
    }
  }
  BOOL ok = TRUE;
  if (_zolandm_cfg_save(config) < 0) {
    remove_made_file(config);
    if (may_fall_back) *may_fall_back = true;
    errors->push(ODBC_ERROR_REQUEST_FAILED);
    ok = FALSE;
  }
  _zolandm_cfg_free(config);
  return ok;
}

}  // namespace odbcconfig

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
  // Read by its own path, whatever its name holds. A text, or null for a file that is not there
  // (or could not be read: error).
  odbcconfig::IniText text = odbcconfig::read_ini(path, &error);
  return error != 0 ? error : text ? 0 : ENOENT;
}

BOOL _zolandm_profile_write_file(const char* section, const char* key, const char* value,
                                 const char* file_name) {
  unsigned short scope;
  {
    odbcconfig::InstallerGuard guard;
    scope = _zolandm_config_scope;
  }
  odbcconfig::CallErrors errors;
  BOOL ok = write_named(section, key, value, file_name, scope, &errors, nullptr);
  errors.record(false);
  return ok;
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
  BOOL ok = write_profile_string(lpszSection, lpszEntry, lpszString, lpszFilename);
  // The scope was the write's only while it located its file.
  _zolandm_config_mode = ODBC_BOTH_DSN;
  return ok;
}

}  // extern "C"
