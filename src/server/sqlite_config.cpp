// The SQLite library of the agent's process, set up before any driver loads.
//
// Debian's libsqlite3 keeps memory statistics, and their counters sit behind one
// process-wide mutex that every allocation of every connection takes: clients
// of SQLite data sources, each on its own thread, queue on it. The statistics
// only feed sqlite3_memory_used, sqlite3_status and the heap limits, none of
// which a driver needs to serve calls, and SQLite advises turning them off for
// speed. The library takes the setting only before it initialises, so the
// agent loads it here, sets it and keeps it loaded: a driver that needs
// libsqlite3.so.0 later is bound to this same library object by the loader.
#include <dlfcn.h>

#include "server/startup.h"
#include "util/log.h"

namespace {

constexpr const char* kSqliteLibrary = "libsqlite3.so.0";
constexpr int kSqliteOk = 0;               // SQLITE_OK
constexpr int kSqliteConfigMemstatus = 9;  // SQLITE_CONFIG_MEMSTATUS, an int: 0 off

}  // namespace

void sqlite_memory_statistics_off(void) {
  // A host without SQLite has nothing to set; nothing is loaded then.
  void* lib = dlopen(kSqliteLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return;
  using ConfigFn = int (*)(int, ...);
  auto config = reinterpret_cast<ConfigFn>(dlsym(lib, "sqlite3_config"));
  const int rc = config ? config(kSqliteConfigMemstatus, 0) : -1;
  if (rc != kSqliteOk) logit(LOG_WARNING, nullptr, 0, "cannot switch SQLite memory statistics off (%d)", rc);
  // The library stays loaded for good: unloaded, it would forget the setting.
}
