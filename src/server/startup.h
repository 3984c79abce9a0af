// The agent's start-up up to the service loop, and its orderly exit.
#pragma once

#include "util/options.h"

// Registers the agent's description (program.cpp) with the foundation library;
// from then on terminate(n) (util/options.h) ignores SIGHUP, logs "server
// shutting down" at level 7 and exits with code n. agent_startup calls it first.
void agent_register_program(void);

// Opens the log sinks from f_loglevel, f_logfile and f_debug.
void start_log(void);

// Locale, options (a trailing @file included), VYRCONFIG global values, log,
// and the check for the transport list: the steps before signal handlers and
// transports. Exits with code 1 (usage text on standard error) on an option
// error or when the `internal` option is missing.
void agent_startup(int* argc, char*** argv);

// Loads the host's SQLite library (libsqlite3.so.0), when it has one, and turns
// its memory statistics off before anything initialises it; the library stays
// loaded, so SQLite drivers loaded later share it and the setting. Process-wide:
// sqlite3_memory_used and the memory figures of sqlite3_status read 0, and
// SQLite's heap limits are not enforced. Called before any driver is loaded.
void sqlite_memory_statistics_off(void);

// Loads the driver manager's installer library (the one it gives the drivers it loads) now,
// while descriptors are plenty, so that the first clients' connects do not pay for it. A failure
// is logged, not fatal: the first connect that loads a driver tries again. Called before any
// driver is loaded.
void agent_load_installer_library(void);

// The text domain of the agent's message catalogue.
#define AGENT_TEXT_DOMAIN "tarnwell"
