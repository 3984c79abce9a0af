// The in-memory form of an ODBC initialisation file (odbc.ini, odbcinst.ini,
// a ".dsn" file) or of a connection string: the whole text cut in place into
// an ordered list of entries (section headers, key lines, value-only lines,
// comment lines). On it rest a walk, case-insensitive lookups, edits that
// keep the comments belonging to what they touch, and a writer that puts the
// list back in a fixed layout. Also here: where the user's and the system's
// odbc.ini and odbcinst.ini lie, and small bounded string helpers.
//
// Callers: the installer functions (installer.h) are the only readers and
// writers of files; SQLDriverConnect works on the connection-string form.
// Operations return 0 for success and -1 for failure unless said otherwise.
// A configuration has no lock: it belongs to the call that made it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
#include "thread_annotations.h"

// The installer's recursive mutex (installer_state.cpp, installer.h), under the
// name clang's analysis checks the installer's state and the order of locks
// against (an order that names a function call is dropped by the analysis).
// _zolandm_installer_mutex() returns it.
extern vyr::RecursiveMutex _zolandm_installer_mu;
vyr::RecursiveMutex& _zolandm_installer_mutex() RETURN_CAPABILITY(_zolandm_installer_mu);
#define ZOLANDM_INSTALLER_GUARDED GUARDED_BY(_zolandm_installer_mu)
#define ZOLANDM_INSTALLER_REQUIRED REQUIRES(_zolandm_installer_mu)

extern "C" {
#else
#define ZOLANDM_INSTALLER_GUARDED
#define ZOLANDM_INSTALLER_REQUIRED
#endif

// Owner bits of zolandm_cfg_entry.flags: which strings the entry owns. A
// string whose bit is clear points into the image (or is a literal).
#define ZOLANDM_CFG_OWN_SECTION 0x8000
#define ZOLANDM_CFG_OWN_ID 0x4000
#define ZOLANDM_CFG_OWN_VALUE 0x2000
#define ZOLANDM_CFG_OWN_COMMENT 0x1000

// Bits of zolandm_config.flags.
#define ZOLANDM_CFG_LOADED 0x8000  // the entry list is valid
#define ZOLANDM_CFG_EOF 0x4000     // the walk has passed the last entry
#define ZOLANDM_CFG_KIND_MASK 0x000F
#define ZOLANDM_CFG_KIND_NONE 0
#define ZOLANDM_CFG_KIND_SECTION 1
#define ZOLANDM_CFG_KIND_KEY 2
#define ZOLANDM_CFG_KIND_VALUE 3

// Which file _zolandm_locate_ini_file looks for.
#define ZOLANDM_ODBC_INI 0
#define ZOLANDM_ODBCINST_INI 1

// One line of a file or one element of a connection string. A section header
// has `section`; a key line `id` and `value`; a value-only line `value`; a
// comment line only `comment` (the text after the comment character).
typedef struct zolandm_cfg_entry {
  char* section;
  char* id;
  char* value;
  char* comment;
  unsigned short flags;
} zolandm_cfg_entry;

typedef struct zolandm_config {
  char* fileName;       // owned; null for a connection string
  int dirty;            // edits not yet written back
  char* image;          // owned text, cut in place by the parse
  int64_t size;         // file size at the last read
  time_t mtime;         // file modification time (seconds) at the last read
  long mtimeNsec;       // ... and its nanoseconds, and the file's inode: a same-size
  uint64_t inode;       // rewrite within one second, or a file renamed over it, is a change
  time_t ctime;         // status change time: every write sets it and nothing can put it
  long ctimeNsec;       // back, so a rewrite whose modification time was restored is a change
  uint64_t device;      // the file system of `inode`
  uint32_t numEntries;  // entries in use
  uint32_t maxEntries;  // entries allocated
  zolandm_cfg_entry* entries;
  uint32_t cursor;       // next entry the walk looks at
  char* section;         // current section of the walk (borrowed)
  char* id;              // key of the current entry, or null (borrowed)
  char* value;           // value of the current entry, or null (borrowed)
  unsigned short flags;  // ZOLANDM_CFG_LOADED, ZOLANDM_CFG_EOF, kind
  // Owned: what an open for a write holds until the free (the lock on its file,
  // the file it made); kept by a clear; null for any other configuration.
  struct zolandm_cfg_hold* hold;
} zolandm_config, *pconfig;

// Files. Open: with `create` (an open for a write), a file that is not there is
// first made empty, create-only (0644 before the umask); one that is there is
// never made anew. A regular file is then locked against the writes of other
// processes (flock on the file itself) until the configuration is freed; the
// wait for another's lock ends when the path has not changed for 5 s. Call it
// for a write with no lock held that other calls need. -1 with errno telling
// why: ENOENT or ENOTDIR when the file is not there (and could not be made),
// EWOULDBLOCK when another process kept its lock, anything else when it is
// there but could not be read (EMFILE, EACCES, ENOMEM...).
int _zolandm_cfg_open(zolandm_config** out, const char* path, int create);
int _zolandm_cfg_open_named(zolandm_config** out, const char* name, int create) ZOLANDM_INSTALLER_REQUIRED;
// Load: 1 read, 0 unchanged, -1 failure with errno telling why (ENOENT when the
// file is not there; EMFILE, EACCES, ENOMEM... when it is but cannot be read).
// Unchanged means the same size, modification and change times and file.
int _zolandm_cfg_load(zolandm_config* config);
int _zolandm_cfg_clear(zolandm_config* config);
int _zolandm_cfg_free(zolandm_config* config);
// Save: a regular file is replaced whole (a new file beside it with the old
// one's owner, group and mode, renamed over it, the folder flushed) or not at
// all; -1 with errno telling why (EPERM when the new file cannot have the old
// one's owner or group). The owner's own write of a file whose group it is not
// in gives the new file the owner's group, without the group's bits. What is
// not a regular file (/dev/null, a FIFO) is written in place, without blocking.
int _zolandm_cfg_save(zolandm_config* config);

// File-system calls made by loads so far in the process: status requests
// (stat) and reads (open and read); for tests and diagnostics.
void _zolandm_cfg_io_counts(uint64_t* stats, uint64_t* reads);
// Makes the next `count` opens of files to load fail with errno `error`, as
// when the process has no descriptor left; for tests.
void _zolandm_cfg_fail_opens(int count, int error);
// Calls `hook` (null: nothing) with the path before each read of a file to load, once its
// status is taken, so that a test can change the file under the read.
typedef void (*zolandm_cfg_read_hook)(const char* path);
void _zolandm_cfg_set_read_hook(zolandm_cfg_read_hook hook);
// Calls `hook` (null: nothing) with the path and each status of a file that a load or a
// check of the cache takes, which it may change: a test stands in for a file system whose
// clock stamps files more coarsely than this one's.
struct stat;
typedef void (*zolandm_cfg_status_hook)(const char* path, struct stat* st);
void _zolandm_cfg_set_status_hook(zolandm_cfg_status_hook hook);
// The steps of a save that replaces a file.
#define ZOLANDM_SAVE_TEMP 1    // making the new file beside the old one
#define ZOLANDM_SAVE_WRITE 2   // writing the text (half of it is written)
#define ZOLANDM_SAVE_SYNC 3    // flushing it to the disk
#define ZOLANDM_SAVE_CLOSE 4   // closing it
#define ZOLANDM_SAVE_RENAME 5  // renaming it over the old one
// Makes the next `count` saves that replace a file fail at `step` with errno
// `error`, as when the disk is full or fails; for tests.
void _zolandm_cfg_fail_saves(int count, int step, int error);
// Calls `hook` (null: none) with the path an open for a write is about to make,
// after it found nothing there and before its create-only open, as when another
// process makes the file at that moment; for tests.
void _zolandm_cfg_before_create(void (*hook)(const char* path));
// Calls `hook` (null: none) with the path before each attempt of an open for a write at its
// file's lock, as when another writer renames a new file over it at that moment; for tests.
void _zolandm_cfg_before_lock(void (*hook)(const char* path));

// Entries, walk and lookup.
int _zolandm_cfg_append_entry(zolandm_config* config, const char* section, const char* id, const char* value,
                              const char* comment, int owned);
int _zolandm_cfg_rewind(zolandm_config* config);
int _zolandm_cfg_next_entry(zolandm_config* config);
int _zolandm_cfg_next_section(zolandm_config* config);
int _zolandm_cfg_find(zolandm_config* config, const char* section, const char* id);

// Edits: key and value set the key; a null value deletes the key; a null key
// deletes the whole section.
int _zolandm_cfg_set(zolandm_config* config, const char* section, const char* id, const char* value);

// Lists of NUL-terminated names closed by one more NUL; the result is the
// bytes used (each name with its NUL), or `size` when the names did not fit.
int _zolandm_cfg_list_sections(zolandm_config* config, char* buffer, int size);
int _zolandm_cfg_list_keys(zolandm_config* config, const char* section, char* buffer, int size);

// Path of odbc.ini (ZOLANDM_ODBC_INI) or odbcinst.ini (ZOLANDM_ODBCINST_INI)
// for the current scope (_zolandm_config_scope); the buffer, or null.
char* _zolandm_locate_ini_file(char* buffer, size_t size, int which, int create) ZOLANDM_INSTALLER_REQUIRED;

// Connection strings, held as a configuration with the one section "ODBC".
int _zolandm_cfg_parse_connstr(zolandm_config* config, const char* text);
// `text` is narrow (bytes) or, with `wide` set, SQLWCHAR characters; `length`
// counts bytes or characters, or is SQL_NTS.
int _zolandm_cfg_new_from_connstr(zolandm_config** out, const void* text, int64_t length, int wide);
int _zolandm_cfg_reparse_connstr(zolandm_config* config, const void* text, int64_t length, int wide);
int _zolandm_cfg_section_to_connstr(zolandm_config* config, const char* section, char* buffer, int size);

// Small string helpers.
char* _zolandm_unquote_dup(const char* text);
size_t _zolandm_copy_bounded(char* destination, const char* source, size_t size);
size_t _zolandm_append_bounded(char* destination, const char* source, size_t size);
const char* _zolandm_list_match(const char* text, const char* pattern, int substring);

#ifdef __cplusplus
}
#endif
