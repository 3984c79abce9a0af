// Helpers shared by the files of the configuration object; not for callers
// outside src/odbcconfig.
#pragma once

#include "odbcconfig/config.h"
#include "odbcconfig/installer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "thread_annotations.h"

namespace odbcconfig {

// Blanks inside a line: space, tab and form feed.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

inline bool is_header(const zolandm_cfg_entry& e) { return e.section != nullptr; }
inline bool is_comment_only(const zolandm_cfg_entry& e) {
  return !e.section && !e.id && !e.value && e.comment;
}

// A comment line that belongs to the entry below it: its text is empty or
// begins with a blank or with ';' (";; x", "; x", "# x").
bool is_attached_comment(const zolandm_cfg_entry& e);

// First index of the run of attached comment lines directly above `index`;
// the run never includes the first entry of the list.
uint32_t attached_comments_start(const zolandm_config* config, uint32_t index);

// Makes room for `extra` more entries; false when the array cannot grow.
bool reserve_entries(zolandm_config* config, uint32_t extra);

// Inserts an entry at `index` (moving the rest back), taking over the strings
// and flags as given. The caller has reserved room.
void insert_entry(zolandm_config* config, uint32_t index, const zolandm_cfg_entry& entry);

// Removes entries [first, last), freeing their owned strings.
void remove_entries(zolandm_config* config, uint32_t first, uint32_t last);

// Frees the owned strings of one entry.
void free_entry(zolandm_cfg_entry& entry);

// Compares a stored key, stripped as by _zolandm_unquote_dup, with `key`
// without regard to case; a key that is empty after stripping never matches.
bool unquoted_key_equals(const char* stored, const char* key);

// Index of the first header named `section` (case-insensitive) at or after
// `from`, or numEntries.
uint32_t find_header(const zolandm_config* config, const char* section, uint32_t from = 0);

// Index of the next header after `index`, or numEntries.
uint32_t next_header(const zolandm_config* config, uint32_t index);

// Writes `data` to `path` safely; 0 or -1, never -1 once the new file is renamed over the old one.
int write_file_atomically(const char* path, const char* data, size_t size);

// The start of a write (write_lock.cpp): makes config->fileName when it is not there and, when it
// is a regular file, locks it until the configuration is freed, waiting for another process's
// lock while the path keeps changing and for 5 s after the last change. Called with no lock of the
// process held: other threads' calls go on meanwhile. 0, or -1 with errno telling why.
int hold_for_write(zolandm_config* config);

// A failed write removes the file its open made, while its lock still keeps other writers out;
// a file that is no longer the one it made (another's, or written since) stays.
void remove_made_file(zolandm_config* config);

// Whether `st` is the status the configuration's text was read under: size, modification and
// change times, inode and device.
bool same_status(const zolandm_config* config, const struct stat& st);

// stat, counted as a status request of a load (_zolandm_cfg_io_counts).
int file_status(const char* path, struct stat* st);

// Reads and parses config->fileName whatever its status; 1, or -1 with errno telling why (the
// configuration then keeps what it held).
int reload(zolandm_config* config);

// A new configuration holding the file at `path`, or null with errno telling why.
zolandm_config* read_new(const char* path);

// Reads that leave the configuration as it is (no walk), so that threads may share one: the
// value of a key as _zolandm_cfg_find finds it (null when not there), and the lists of
// _zolandm_cfg_list_sections and _zolandm_cfg_list_keys.
const char* find_value(const zolandm_config* config, const char* section, const char* key);
int list_sections(const zolandm_config* config, char* buffer, int size);
int list_keys(const zolandm_config* config, const char* section, char* buffer, int size);

// The ini cache's lock (ini_cache.cpp): which parsed copy each file has. Held only to look a
// copy up or to put one in, never across a read of a file or a use of a copy.
extern vyr::Mutex gMutex ACQUIRED_AFTER(_zolandm_installer_mu);

// One parsed text of a file, as it was read at one moment. Never changed once made: every
// read that takes it keeps it alive for as long as it uses it, whatever the cache does
// meanwhile (a newer text replaces it, the file goes).
class IniCopy {
 public:
  explicit IniCopy(zolandm_config* config) : config_(config) {}
  ~IniCopy() { _zolandm_cfg_free(config_); }
  IniCopy(const IniCopy&) = delete;
  IniCopy& operator=(const IniCopy&) = delete;
  const zolandm_config* config() const { return config_; }

 private:
  zolandm_config* config_;
};
using IniText = std::shared_ptr<const IniCopy>;

// The text of the file at `path` for one read: null when the path is null, the file is not
// there or cannot be read; in the last case *error (if given and still 0) gets why. A system
// file (`system`) that the caller may not read (EACCES, EPERM) counts as not there. Within a
// lookup sequence each file is read or checked once and every later read of the sequence gets
// the same text, or the same absence; a read that cannot keep what it found for the sequence
// gets ENOMEM in *error. Outside a sequence each read checks the file's status.
IniText read_ini(const char* path, int* error = nullptr, bool system = false);

// ZOLANDM_ODBC_INI or ZOLANDM_ODBCINST_INI when a file name stands for that file of the current
// scope (it holds "odbc.ini" or "ODBC.INI", "odbcinst.ini" or "ODBCINST.INI"), else -1 (a path).
int named_ini(const char* file_name);

// _zolandm_profile_read_file of the file at `path` itself, whatever its name holds (a file data
// source's). Errors are pushed on the stack.
int read_path(const char* section, const char* key, const char* default_value, char* buffer, int size,
              const char* path) ZOLANDM_INSTALLER_REQUIRED;

// The installer errors of one write. A write waits for other processes with the installer lock
// let go, and another thread's installer call meanwhile empties the stack and records its own:
// the write keeps its errors here and makes them the stack as it returns.
class CallErrors {
 public:
  void clear() { count_ = 0; }
  void set(int code) {
    count_ = 0;
    push(code);
  }
  // Dropped when eight are held, as on the stack.
  void push(int code) {
    if (count_ < ZOLANDM_INST_ERR_MAX) codes_[count_++] = code;
  }
  // The stack becomes these errors (`replace`: a call that empties the stack as it starts) or
  // gets them pushed after its own.
  void record(bool replace) const EXCLUDES(_zolandm_installer_mu);

 private:
  int codes_[ZOLANDM_INST_ERR_MAX] = {};
  int count_ = 0;
};

// One write of the file at `path` itself: open for the write (made when missing, locked against
// other processes' writes, with a wait for theirs), the changes made in `section` in order, one
// save. TRUE, or FALSE with the installer error pushed on *errors (5: no section; 1: the file could
// not be opened or made; 21: no memory for the open or an edit; 11: the save failed), the file as
// it was. *may_fall_back (if given) tells whether a write of the other scope may stand in for a
// failed one: when the file is not there and could not be made, or could not be saved; never when
// it is there but could not be read, which the other scope's file cannot make up for. Made with no
// lock held that other calls need.
BOOL write_path(const char* path, const char* section, const zolandm_cfg_change* changes, size_t count,
                CallErrors* errors, bool* may_fall_back) EXCLUDES(_zolandm_installer_mu);

// Drops the shared copy of `path` (after this process wrote the file), also from the calling
// thread's sequence.
void forget_cached_file(const char* path);

// _zolandm_locate_ini_file; *error (if given and still 0) gets why a file that
// is there could not be used, or the home directory could not be looked up;
// *system (if given) whether the path is the system's file (the user's scope
// falls back on it for odbcinst.ini). A read passes over a system file named
// by the environment that it may not read, as if it were not there.
char* locate_ini_file(char* buffer, size_t size, int which, int create, int* error,
                      bool* system = nullptr) ZOLANDM_INSTALLER_REQUIRED;

// locate_ini_file without the create flag, answered once per lookup sequence
// and scope (its error too).
const char* locate_for_read(int which, char* buffer, size_t size, int* error = nullptr,
                            bool* system = nullptr) ZOLANDM_INSTALLER_REQUIRED;

}  // namespace odbcconfig

// What an open for a write holds until the configuration is freed.
struct zolandm_cfg_hold {
  int fd = -1;             // the locked file, open; -1 when nothing is locked (not a regular file)
  bool made = false;       // the open made the file, and a failed write is to remove it
  std::string made_path;   // where it was made (the file a dangling link names, for one)
  struct stat made_as {};  // the made file as it must still be to go
};

namespace odbcconfig {

// Holds the installer's recursive mutex for the life of a call.
class SCOPED_CAPABILITY InstallerGuard {
 public:
  InstallerGuard() ACQUIRE(_zolandm_installer_mutex());
  ~InstallerGuard() RELEASE();
  InstallerGuard(const InstallerGuard&) = delete;
  InstallerGuard& operator=(const InstallerGuard&) = delete;
};

}  // namespace odbcconfig
