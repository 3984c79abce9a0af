// State of the installer functions: the configuration mode (one per thread),
// and, process-wide, the scope, the error stack and the recursive mutex that
// guards them.
#include "odbcconfig/installer.h"
#include "odbcconfig/config_internal.h"

#include <mutex>

extern "C" {

// Per thread: a thread's set-then-read pair must not hand its mode to another
// thread's read, nor take another thread's.
thread_local unsigned short _zolandm_config_mode = ODBC_BOTH_DSN;
unsigned short _zolandm_config_scope = 0;
short _zolandm_inst_err_index = -1;
int _zolandm_inst_err_codes[ZOLANDM_INST_ERR_MAX];
char* _zolandm_inst_err_msgs[ZOLANDM_INST_ERR_MAX];

}  // extern "C"

// Recursive: SQLReadFileDSN reads odbcinst.ini through
// SQLGetPrivateProfileString while it holds the lock. Constant-initialised, so
// that an installer call from another object's initialisation finds it ready.
constinit vyr::RecursiveMutex _zolandm_installer_mu;

vyr::RecursiveMutex& _zolandm_installer_mutex() { return _zolandm_installer_mu; }

extern "C" {

void _zolandm_installer_lock(void) { _zolandm_installer_mutex().lock(); }
void _zolandm_installer_unlock(void) { _zolandm_installer_mutex().unlock(); }

void _zolandm_inst_err_clear(void) { _zolandm_inst_err_index = -1; }

void _zolandm_inst_err_set(int code) {
  _zolandm_inst_err_index = 0;
  _zolandm_inst_err_codes[0] = code;
  _zolandm_inst_err_msgs[0] = nullptr;
}

void _zolandm_inst_err_push(int code) {
  if (_zolandm_inst_err_index >= ZOLANDM_INST_ERR_MAX - 1) return;
  ++_zolandm_inst_err_index;
  _zolandm_inst_err_codes[_zolandm_inst_err_index] = code;
  _zolandm_inst_err_msgs[_zolandm_inst_err_index] = nullptr;
}

BOOL INSTAPI SQLGetConfigMode(UWORD* pwConfigMode) {
  vyr::RecursiveMutexLock guard(_zolandm_installer_mutex());
  _zolandm_inst_err_clear();
  if (!pwConfigMode) {
    _zolandm_inst_err_set(ODBC_ERROR_OUT_OF_MEM);
    return FALSE;
  }
  *pwConfigMode = _zolandm_config_mode;
  return TRUE;
}

BOOL INSTAPI SQLSetConfigMode(UWORD wConfigMode) {
  vyr::RecursiveMutexLock guard(_zolandm_installer_mutex());
  _zolandm_inst_err_clear();
  if (wConfigMode > ODBC_SYSTEM_DSN) {
    _zolandm_inst_err_set(ODBC_ERROR_INVALID_PARAM_SEQUENCE);
    return FALSE;
  }
  _zolandm_config_mode = wConfigMode;
  _zolandm_config_scope = 0;
  return TRUE;
}

}  // extern "C"

namespace odbcconfig {

InstallerGuard::InstallerGuard() { _zolandm_installer_mutex().lock(); }
InstallerGuard::~InstallerGuard() { _zolandm_installer_mutex().unlock(); }

void CallErrors::record(bool replace) const {
  InstallerGuard guard;
  if (replace) _zolandm_inst_err_clear();
  for (int i = 0; i < count_; ++i) _zolandm_inst_err_push(codes_[i]);
}

}  // namespace odbcconfig
