// Where the user's and the system's odbc.ini and odbcinst.ini lie.
#include "odbcconfig/config.h"
#include "odbcconfig/config_internal.h"
#include "odbcconfig/installer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Copies a path into the buffer; a path that does not fit is not taken,
// since a cut path names some other file.
bool put_path(char* buffer, size_t size, const char* path) {
  size_t len = std::strlen(path);
  if (len >= size) return false;
  std::memcpy(buffer, path, len + 1);
  return true;
}

// Keeps the first reason a file that is there could not be used; a file that
// is not there is no error.
void note_error(int* error, int reason) {
  if (error && *error == 0 && reason != ENOENT && reason != ENOTDIR) *error = reason;
}

// A system file the caller is not permitted to read is, for a read, as if it were not there:
// users who may not read the system's data sources still reach their own.
bool not_permitted(int reason) { return reason == EACCES || reason == EPERM; }

// Whether a file that is not there may be made at `path`: something is there
// (a symbolic link to no file, whose file the open for the write makes), or its
// folder is there and takes new files.
bool may_be_made(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0) return true;
  const char* slash = std::strrchr(path, '/');
  std::string folder = !slash ? "." : slash == path ? "/" : std::string(path, slash);
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// A path from the environment: taken when readable, or, with `create` (for a
// write), when it is there though it cannot be read, so that its load tells
// why rather than another file being written in its stead, or when it is not
// there but may be made. Nothing is made here: the open for the write makes
// the file, and removes it again should the write fail. A read of the
// system's file (`system`) passes over one it may not read.
bool from_environment(const char* variable, char* buffer, size_t size, int create, bool system, int* error) {
  const char* path = std::getenv(variable);
  if (!path) return false;
  if (access(path, R_OK) != 0) {
    int reason = errno;
    if (!create) {
      if (!(system && not_permitted(reason))) note_error(error, reason);
      return false;
    }
    if ((reason == ENOENT || reason == ENOTDIR) && !may_be_made(path)) return false;
  }
  return put_path(buffer, size, path);
}

// The user's home directory. Without HOME it comes from the password
// database, whose lookup opens files: *error gets why it failed (EMFILE...),
// and stays as it was when the user simply has none.
bool home_directory(std::string& home, int* error) {
  const char* env = std::getenv("HOME");
  if (env && *env) {
    home = env;
    return true;
  }
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd pw, *found = nullptr;
  int failed = getpwuid_r(getuid(), &pw, scratch.data(), scratch.size(), &found);
  // 0, ENOENT, ESRCH, EBADF and EPERM may all mean the user is not found.
  if (failed != ESRCH && failed != EBADF && failed != EPERM) note_error(error, failed);
  if (failed != 0 || !found || !found->pw_dir) return false;
  home = found->pw_dir;
  return true;
}

}  // namespace

namespace odbcconfig {

char* locate_ini_file(char* buffer, size_t size, int which, int create, int* error, bool* system) {
  if (system) *system = false;
  if (!buffer) return nullptr;
  bool inst = which == ZOLANDM_ODBCINST_INI;
  if (size < (inst ? 14u : 10u)) return nullptr;

  if (_zolandm_config_scope == 0) {
    if (from_environment(inst ? "ODBCINSTINI" : "ODBCINI", buffer, size, create, false, error)) return buffer;
    std::string home;
    if (home_directory(home, error)) {
      std::string path = home + (inst ? "/.odbcinst.ini" : "/.odbc.ini");
      if (create || access(path.c_str(), R_OK) == 0) {
        if (put_path(buffer, size, path.c_str())) return buffer;
      } else {
        note_error(error, errno);
      }
    }
    if (!inst) return nullptr;
  }
  if (system) *system = true;
  if (from_environment(inst ? "SYSODBCINSTINI" : "SYSODBCINI", buffer, size, create, true, error))
    return buffer;
  return put_path(buffer, size, inst ? "/etc/odbcinst.ini" : "/etc/odbc.ini") ? buffer : nullptr;
}

}  // namespace odbcconfig

extern "C" char* _zolandm_locate_ini_file(char* buffer, size_t size, int which, int create) {
  return odbcconfig::locate_ini_file(buffer, size, which, create, nullptr, nullptr);
}
