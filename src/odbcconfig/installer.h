// The installer side of the configuration store: process-wide configuration
// mode, scope and error stack, reading and writing one file, file data source
// paths, data source name checks, the odbc.ini shortcuts and the driver and
// translator registration helpers. The public installer functions themselves
// (SQLGetPrivateProfileString, SQLReadFileDSN, ...) are declared in
// <odbcinst.h>.
//
// The process-wide state is guarded by an internal recursive mutex, held for
// the whole of every installer call but the writes, which may wait for another
// process and take it only to locate their file and record their errors: a
// loaded driver may call the installer functions while the driver manager's
// global lock is released.
#pragma once

#include "odbcconfig/config.h"

#include <odbcinst.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOLANDM_INST_ERR_MAX 8

// The configuration mode (ODBC_BOTH_DSN, ODBC_USER_DSN, ODBC_SYSTEM_DSN) is
// the calling thread's: a mode one thread sets is used by that thread's next
// read or write only, so that no other thread's reads (a driver's, say) take it.
#ifdef __cplusplus
extern thread_local unsigned short _zolandm_config_mode;
#endif

// Process-wide state.
extern unsigned short _zolandm_config_scope ZOLANDM_INSTALLER_GUARDED;  // 0 user, 1 system
extern short _zolandm_inst_err_index ZOLANDM_INSTALLER_GUARDED;         // newest error, -1 when empty
extern int _zolandm_inst_err_codes[ZOLANDM_INST_ERR_MAX] ZOLANDM_INSTALLER_GUARDED;
extern char* _zolandm_inst_err_msgs[ZOLANDM_INST_ERR_MAX] ZOLANDM_INSTALLER_GUARDED;

// Takes and releases the installer's recursive mutex. Every installer entry
// holds it; code that reads the state above from outside an entry may too.
#ifdef __cplusplus
void _zolandm_installer_lock(void) ACQUIRE(_zolandm_installer_mutex());
void _zolandm_installer_unlock(void) RELEASE(_zolandm_installer_mutex());
#else
void _zolandm_installer_lock(void);
void _zolandm_installer_unlock(void);
#endif

// Error stack: clear empties it, set makes `code` the only entry, push adds
// it while fewer than eight are held.
void _zolandm_inst_err_clear(void) ZOLANDM_INSTALLER_REQUIRED;
void _zolandm_inst_err_set(int code) ZOLANDM_INSTALLER_REQUIRED;
void _zolandm_inst_err_push(int code) ZOLANDM_INSTALLER_REQUIRED;

// A lookup sequence: the many reads of one connect, on the calling thread (sequences nest).
// Within it each file is checked once, odbc.ini and odbcinst.ini are located once, and every
// later read of the sequence, a driver's own reads during its connect included, sees the text
// (or the absence) of each file that the first read found. Outside a sequence every read
// checks its file. A file written through this store is read anew either way.
void _zolandm_lookup_sequence_begin(void);
void _zolandm_lookup_sequence_end(void);
// Reads odbc.ini and odbcinst.ini of the user's and the system's scope into the calling
// thread's sequence, so that no later read of the sequence needs to open them and none can
// fail. 0, or the errno of the first file that is there but could not be read or located (no
// descriptor left, no permission, no memory): a system file the caller may not read (EACCES,
// EPERM) counts as not there, any other failure, and any of the user's own files, does not.
int _zolandm_lookup_sequence_load(void);
// Reads the file data source `file_name` (named as for SQLReadFileDSN) into the calling
// thread's sequence, so that every later read of it in the sequence sees that text. 0 when it
// was read, ENOENT (or ENOTDIR) when it is not there, else the errno of why it could not be.
int _zolandm_file_dsn_load(const char* file_name);

// A read for the driver manager's and the agent's own lookups: one key of
// "odbc.ini" or "odbcinst.ini" (file_name as for SQLGetPrivateProfileString),
// or a list when the section or key is null, read in `mode` (ODBC_BOTH_DSN:
// the user's file, then the system's when the user's file gave nothing and
// was read) with an empty default. Neither the calling thread's configuration
// mode nor the error stack is used or changed. When a file that is there could
// not be read (no descriptor left, no permission, no memory), *read_errno (if
// given) gets the errno of the first such failure, else 0; the lookup then
// stops there: a user's file that could not be read never hands the lookup to
// the system's. A system file the caller may not read counts as not there.
// Returns the length.
int _zolandm_profile_lookup(const char* section, const char* key, char* buffer, int size,
                            const char* file_name, unsigned short mode, int* read_errno);

// Makes sure the manager's installer library ("libodbcinst.so.2", installer_library.h) is
// loaded and bound to these functions, loading it at the first call: a library loaded afterwards
// that opens or needs the installer library by that name gets this one. 0 when it is loaded; -1
// when it could not be, with `why` (if given, `size` bytes) naming each place tried and what
// stopped it there ("memory file: Too many open files"), and the next call tries again. Call it
// before loading any library, never with the installer lock held: loading takes the dynamic
// loader's lock, which a driver's initialisation holds while it calls the installer functions.
#ifdef __cplusplus
int _zolandm_installer_library_ready(char* why, size_t size) EXCLUDES(_zolandm_installer_mu);
#else
int _zolandm_installer_library_ready(char* why, size_t size);
#endif

// One file: the read returns the length written to the buffer; the write
// returns TRUE or FALSE. Errors are pushed on the stack. Reads share one
// parsed copy of each file (see _zolandm_lookup_sequence_begin). The write
// (the file named in the current scope) may wait for another process's lock on
// its file: call it with no lock held that other calls need, the installer
// lock included, which it takes only while it locates the file and records its
// errors.
int _zolandm_profile_read_file(const char* section, const char* key, const char* default_value, char* buffer,
                               int size, const char* file_name) ZOLANDM_INSTALLER_REQUIRED;
#ifdef __cplusplus
BOOL _zolandm_profile_write_file(const char* section, const char* key, const char* value,
                                 const char* file_name) EXCLUDES(_zolandm_installer_mu);
#else
BOOL _zolandm_profile_write_file(const char* section, const char* key, const char* value,
                                 const char* file_name);
#endif

// One change of a write: `key` set to `value`; a null value deletes the key, a null key the
// whole section.
typedef struct zolandm_cfg_change {
  const char* key;
  const char* value;
} zolandm_cfg_change;

// The changes, in order, in `section` of the file data source `file_name` (named as for
// SQLWriteFileDSN), in one write: one lock of the file, one wait for another writer's. As
// SQLWriteFileDSN, it empties the error stack and records its errors there. It may wait for
// another process: call it with no lock held that other calls need (the manager's global lock,
// the installer lock).
#ifdef __cplusplus
BOOL _zolandm_file_dsn_write(const char* file_name, const char* section, const zolandm_cfg_change* changes,
                             size_t count) EXCLUDES(_zolandm_installer_mu);
#else
BOOL _zolandm_file_dsn_write(const char* file_name, const char* section, const zolandm_cfg_change* changes,
                             size_t count);
#endif

// Path of a file data source into a buffer of `size` bytes (callers pass
// 1024); the path is cut when it does not fit. Returns the buffer.
char* _zolandm_file_dsn_path(const char* name, char* buffer, size_t size) ZOLANDM_INSTALLER_REQUIRED;

// TRUE when the name holds none of the characters "[]{}(),;?*=!@\\".
BOOL _zolandm_dsn_chars_ok(const char* name);
BOOL _zolandm_dsn_chars_okw(const SQLWCHAR* name);

// Shortcuts for one key of odbc.ini: TRUE when the value is non-empty; the
// length (bytes or characters) is stored when `length` is given.
BOOL zolandm_get_dsn_value(const char* section, const char* key, char* buffer, int size, int* length);
BOOL zolandm_get_dsn_valuew(const SQLWCHAR* section, const SQLWCHAR* key, SQLWCHAR* buffer, int size,
                            int* length);
BOOL zolandm_set_dsn_value(const char* section, const char* key, const char* value);
BOOL zolandm_set_dsn_valuew(const SQLWCHAR* section, const SQLWCHAR* key, const SQLWCHAR* value);

// Registration of a driver or translator into open odbcinst.ini and odbc.ini
// configurations (the caller opens and saves them). For the key-value form the
// name is followed in memory by "key=value" strings, each NUL-terminated,
// closed by an empty string.
BOOL _zolandm_install_from_keyvalues(zolandm_config* odbcinst, zolandm_config* odbcini, const char* name,
                                     int driver);
BOOL _zolandm_install_from_setup_file(zolandm_config* odbcinst, zolandm_config* odbcini,
                                      const char* setup_file, const char* name, int driver);
BOOL _zolandm_install_create_dsns(zolandm_config* odbcini, zolandm_config* odbcinst, const char* library,
                                  const char* dsn_list, const char* driver_name);

#ifdef __cplusplus
}

namespace odbcconfig {

// A lookup sequence for the life of the object.
class LookupSequence {
 public:
  LookupSequence() { _zolandm_lookup_sequence_begin(); }
  ~LookupSequence() { _zolandm_lookup_sequence_end(); }
  // _zolandm_lookup_sequence_load: the connect's files read once, and why one could not be.
  int Load() { return _zolandm_lookup_sequence_load(); }
  LookupSequence(const LookupSequence&) = delete;
  LookupSequence& operator=(const LookupSequence&) = delete;
};

}  // namespace odbcconfig
#endif
