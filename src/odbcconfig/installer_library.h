// The installer library the manager gives the drivers it loads: a tiny shared object whose soname
// is "libodbcinst.so.2" (installer_library.cpp, built on its own, without sanitizers and needing
// nothing), embedded in the manager as bytes and loaded from memory before the first driver
// (installer_library_load.cpp). A driver that loads the installer library by that name, or needs
// it, gets this one, and its installer calls reach this store's functions, which never create or
// empty a file they read. What the library and the manager share is below: a plain table of the
// store's functions, handed over once through the library's one entry of its own.
#pragma once

#include <stddef.h>

#include <odbcinst.h>

#ifdef __cplusplus
extern "C" {
#endif

// The store's installer functions, in the order of <odbcinst.h>.
typedef struct zolandm_installer_table {
  BOOL(INSTAPI* get_config_mode)(UWORD*);
  BOOL(INSTAPI* set_config_mode)(UWORD);
  int(INSTAPI* get_private_profile_string)(LPCSTR, LPCSTR, LPCSTR, LPSTR, int, LPCSTR);
  int(INSTAPI* get_private_profile_string_w)(LPCWSTR, LPCWSTR, LPCWSTR, LPWSTR, int, LPCWSTR);
  BOOL(INSTAPI* write_private_profile_string)(LPCSTR, LPCSTR, LPCSTR, LPCSTR);
  BOOL(INSTAPI* write_private_profile_string_w)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR);
  BOOL(INSTAPI* read_file_dsn)(LPCSTR, LPCSTR, LPCSTR, LPSTR, WORD, WORD*);
  BOOL(INSTAPI* read_file_dsn_w)(LPCWSTR, LPCWSTR, LPCWSTR, LPWSTR, WORD, WORD*);
  BOOL(INSTAPI* write_file_dsn)(LPCSTR, LPCSTR, LPCSTR, LPCSTR);
  BOOL(INSTAPI* write_file_dsn_w)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR);
  BOOL(INSTAPI* valid_dsn)(LPCSTR);
  BOOL(INSTAPI* valid_dsn_w)(LPCWSTR);
} zolandm_installer_table;

// The library's entry that binds its functions to a table, which must outlive the process's
// drivers; until then each of them answers 0 (FALSE).
#define ZOLANDM_INSTALLER_BIND "_zolandm_installer_bind"
typedef void (*zolandm_installer_bind_fn)(const zolandm_installer_table* table);

// The library's bytes (generated at build time).
extern const unsigned char _zolandm_installer_image[];
extern const size_t _zolandm_installer_image_size;

#ifdef __cplusplus
}
#endif
