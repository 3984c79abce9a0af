// Internal interface of the driver manager: the four handle records, the driver and library
// records, the process-wide globals, the entry protocol and the driver-call helpers. Every
// source file of src/dm includes this; nothing outside the driver manager does.
//
// Locks: _zolandm_global_lock guards every handle's bookkeeping, the handle lists, the
// library list, the environment count and each handle's copy of its driver's diagnostic
// records. Diagnostics lists have their own leaf mutex (diag.h). A driver record's mutex
// serialises calls into one driver library when its data source asks for it; it is always
// taken after the global lock, never before, and a call holding the global lock waits for it
// only with the global lock let go (zolandm_driver_wait_unlocked).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <type_traits>

#include "dm/diag.h"
#include "dmtrace/trace.h"
#include "odbcconfig/config.h"
#include "odbcconfig/function_ids.h"
#include "sqltypes.h"
#include "thread_annotations.h"

// Return codes, handle types and lengths the manager works with (the same numbers as the
// public headers; kept here so that internal code reads the same everywhere).
enum : int {
  ZOLANDM_ENV = 1,
  ZOLANDM_DBC = 2,
  ZOLANDM_STMT = 3,
  ZOLANDM_DESC = 4,
};

constexpr SQLRETURN ZOLANDM_OK = 0;
constexpr SQLRETURN ZOLANDM_OK_INFO = 1;
constexpr SQLRETURN ZOLANDM_NEED_DATA = 99;
constexpr SQLRETURN ZOLANDM_NO_DATA = 100;
constexpr SQLRETURN ZOLANDM_ERROR = -1;
constexpr SQLRETURN ZOLANDM_INVALID = -2;
constexpr int ZOLANDM_NTS = -3;

inline bool zolandm_succeeded(SQLRETURN rc) { return rc == 0 || rc == 1; }

// Connection states (zolandm_dbc::state). Only a disconnect brings IN_USE back.
enum zolandm_dbc_state : int {
  ZOLANDM_DBC_ALLOCATED = 0,  // not connected
  ZOLANDM_DBC_BROWSING = 1,   // SQLBrowseConnect answered SQL_NEED_DATA
  ZOLANDM_DBC_CONNECTED = 2,  // connected, no statement allocated since
  ZOLANDM_DBC_IN_USE = 3,     // connected; a statement allocated or a transaction ended since
};

// Statement states (zolandm_stmt::state). The checks compare ranges, so the order matters.
enum zolandm_stmt_state : int {
  ZOLANDM_STMT_ALLOCATED = 0,    // no prepared text, no result
  ZOLANDM_STMT_PREPARED = 1,     // prepared, no result pending
  ZOLANDM_STMT_EXECUTED = 2,     // never entered; the range checks treat it like NO_RESULT
  ZOLANDM_STMT_NO_RESULT = 3,    // executed, no result set
  ZOLANDM_STMT_CURSOR_OPEN = 4,  // executed, result set pending, not fetched yet
  ZOLANDM_STMT_FETCHED = 5,      // positioned by SQLFetch
  ZOLANDM_STMT_EXT_FETCHED = 6,  // positioned by SQLExtendedFetch or SQLFetchScroll
  ZOLANDM_STMT_NEED_DATA = 7,    // a call returned SQL_NEED_DATA (need_data_func names it)
  ZOLANDM_STMT_MUST_PUT = 8,     // SQLParamData named the next data-at-execution value
  ZOLANDM_STMT_CAN_PUT = 9,      // SQLPutData has sent part of a value
};

// Cursor states (zolandm_stmt::cursor_state).
enum zolandm_cursor_state : int {
  ZOLANDM_CURSOR_NONE = 0,
  ZOLANDM_CURSOR_NAMED = 1,        // SQLSetCursorName, no result yet
  ZOLANDM_CURSOR_OPEN = 2,         // executed with result columns
  ZOLANDM_CURSOR_FETCHED = 3,      // fetched with SQLFetch
  ZOLANDM_CURSOR_EXT_FETCHED = 4,  // fetched with SQLExtendedFetch or SQLFetchScroll
};

struct zolandm_env;
struct zolandm_dbc;
struct zolandm_stmt;
struct zolandm_desc;
struct zolandm_driver;
struct zolandm_param;  // bound-parameter row, defined with the binding code

struct zolandm_drv_diag;  // the driver's records as read for the current diagnostics

// The seven fields every handle record begins with, in this order (the records' heads are held
// to it below: code reads any record through it).
struct zolandm_hdr {
  int handle_type;  // 1..4; 0 once released
  zolandm_err* diag GUARDED_BY(_zolandm_diag_mutex);
  SQLSMALLINT last_rc;
  zolandm_drv_diag* drv_diag;  // null until the driver's records are first read after a call
  // Calls that work on the record without holding it busy (a cancel, a diagnostic read, a
  // descriptor another statement or descriptor call names), counted while they may let the
  // global lock go: a call that would release the record refuses ("S1010") while any is left.
  int users GUARDED_BY(_zolandm_global_lock);
  // Set while a call releases the record (its drop or free, its connection's disconnect):
  // no call starts to work on it, and a new call on it is refused.
  bool closing GUARDED_BY(_zolandm_global_lock);
  // When the last call that took the record began (see _zolandm_calls_begun): a call that let
  // the global lock go tells by it whether another call began on the record meanwhile, whose
  // records it must then leave alone.
  uint64_t began GUARDED_BY(_zolandm_global_lock);
};

// A connection attribute above 999 set before connecting. The value is kept exactly as the
// application passed it: for a string attribute that is the application's pointer, not a
// copy, so the application must keep the string alive until the next connect.
struct zolandm_saved_attr {
  uint16_t attr;
  SQLULEN value;
  char width;  // 'A' or 'W'
  zolandm_saved_attr* next;
};

struct zolandm_tmpbuf {
  void* data;
  int size;
};

// A column bound as SQL_C_WCHAR on a driver without wide entry points.
struct zolandm_boundcol {
  zolandm_boundcol* next;
  uint16_t column;
  int16_t c_type;
  void* buffer;
  int64_t buffer_length;
  SQLLEN* indicator;
};

// The turns of calls on one connection. The call that has the connection holds it busy;
// `holder` says whether that is an entry call, a commit or a diagnostic read. A commit (which
// ODBC lets run beside any call, and which ends what the connection's other calls began) waits
// for the call there; an entry call waits for a commit or a read there but is refused when
// another entry call is ("S1010"). Those that wait are served in the order they came: tickets
// are issued as they begin to wait and served one after another. A diagnostic read that asks
// the connection's driver for its name takes the turn only when it is free, and never waits.
enum : uint8_t {
  ZOLANDM_HOLDER_NONE = 0,
  ZOLANDM_HOLDER_ENTRY = 1,
  ZOLANDM_HOLDER_COMMIT = 2,
  ZOLANDM_HOLDER_READ = 3,
};
struct zolandm_turns {
  uint8_t holder;
  uint32_t issued;
  uint32_t served;
  int waiting;  // calls waiting for their turn
};

struct zolandm_env {
  int handle_type;
  zolandm_err* diag GUARDED_BY(_zolandm_diag_mutex);
  SQLSMALLINT last_rc;
  zolandm_drv_diag* drv_diag;
  int users GUARDED_BY(_zolandm_global_lock);  // as in zolandm_hdr
  bool closing GUARDED_BY(_zolandm_global_lock);
  uint64_t began GUARDED_BY(_zolandm_global_lock);
  zolandm_driver* drivers GUARDED_BY(_zolandm_global_lock);
  zolandm_dbc* dbcs GUARDED_BY(_zolandm_global_lock);
  int odbc_version;
  int pooling;
  int cp_match;
  // Idle pooled connections (the pool record is a connection record).
  zolandm_dbc* pool GUARDED_BY(_zolandm_global_lock);
  uint16_t diag_read_count;
};

struct zolandm_dbc {
  int handle_type;
  zolandm_err* diag GUARDED_BY(_zolandm_diag_mutex);
  SQLSMALLINT last_rc;
  zolandm_drv_diag* drv_diag;
  int users GUARDED_BY(_zolandm_global_lock);  // as in zolandm_hdr
  bool closing GUARDED_BY(_zolandm_global_lock);
  uint64_t began GUARDED_BY(_zolandm_global_lock);
  zolandm_dbc* next GUARDED_BY(_zolandm_global_lock);
  zolandm_env* env;
  SQLHDBC drv_dbc;
  zolandm_driver* driver;
  zolandm_stmt* stmts GUARDED_BY(_zolandm_global_lock);
  zolandm_desc* descs GUARDED_BY(_zolandm_global_lock);
  zolandm_dbc* pool_entry;
  int cp_in_use;
  int64_t cp_timeout;
  time_t cp_expiry;
  time_t cp_retry_until;
  char* cp_probe;
  char* conn_dsn;
  char* conn_uid;
  char* conn_pwd;
  char* conn_string;
  int state;  // zolandm_dbc_state
  SQLULEN access_mode;
  SQLULEN autocommit;
  SQLULEN login_timeout;
  SQLULEN odbc_cursors;
  SQLULEN packet_size;
  SQLULEN quiet_mode;
  SQLULEN txn_isolation;
  SQLSMALLINT commit_behavior;
  SQLSMALLINT rollback_behavior;
  void* qualifier;  // narrow or wide copy, see qualifier_width
  char qualifier_width;
  SQLSMALLINT busy GUARDED_BY(_zolandm_global_lock);
  zolandm_saved_attr* saved_attrs;
  uint16_t diag_read_count;
  // Which call has the connection now, and who waits for it (see _zolandm_dbc_take).
  zolandm_turns turns GUARDED_BY(_zolandm_global_lock);
};

struct zolandm_stmt {
  int handle_type;
  zolandm_err* diag GUARDED_BY(_zolandm_diag_mutex);
  SQLSMALLINT last_rc;
  zolandm_drv_diag* drv_diag;
  int users GUARDED_BY(_zolandm_global_lock);  // as in zolandm_hdr
  bool closing GUARDED_BY(_zolandm_global_lock);
  uint64_t began GUARDED_BY(_zolandm_global_lock);
  zolandm_stmt* next GUARDED_BY(_zolandm_global_lock);
  zolandm_dbc* dbc;
  SQLHSTMT drv_stmt;
  int state;         // zolandm_stmt_state
  int cursor_state;  // zolandm_cursor_state
  int prepared;
  int async_func;
  int need_data_func;
  int busy GUARDED_BY(_zolandm_global_lock);
  // The thread of the call that holds the statement busy: a cancel enters a serialised driver
  // beside that call only while this thread is inside it.
  pthread_t runner GUARDED_BY(_zolandm_global_lock);
  // Set while an SQLCancel of the statement is under way: a second one leaves the cancelling
  // to it, so that the driver never has two cancels of one statement at once.
  bool cancelling GUARDED_BY(_zolandm_global_lock);
  // Set while the call running on the statement closes its cursor (SQLFreeStmt with SQL_CLOSE,
  // SQLCloseCursor): a cancel has nothing left to end, and a driver may free the cursor twice.
  bool cursor_closing GUARDED_BY(_zolandm_global_lock);
  int rowset_size;
  int bind_type;
  zolandm_desc* imp_desc[4];  // ARD, APD, IRD, IPD
  zolandm_desc* app_desc[4];
  int row_array_size;
  SQLPOINTER fetch_bookmark_ptr;
  SQLPOINTER params_processed_ptr;
  int paramset_size;
  SQLUSMALLINT* row_status_ptr;
  SQLPOINTER rows_fetched_ptr;
  SQLSMALLINT row_status_owned;
  uint16_t diag_read_count;
  zolandm_tmpbuf tmpbuf[8];
  int tmpbuf_in_use;
  zolandm_boundcol* wide_cols;
  zolandm_param* params;
  SQLSMALLINT params_alloc;
  int param_bind_type;  // SQL_ATTR_PARAM_BIND_TYPE, apart from the row bind type
  // SQLGetData of SQL_C_WCHAR on a narrow driver: bytes of a multibyte character that the
  // driver's last piece cut, handed out with the next piece of the same column.
  uint16_t gd_column;
  uint8_t gd_carry_len;
  char gd_carry[8];
  // 1 while the rowset in place came from the application's SQLExtendedFetch: an ODBC 3
  // application may mix SQLFetch and SQLFetchScroll on a cursor, but not with that.
  uint8_t ext_fetched;
};

struct zolandm_desc {
  int handle_type;
  zolandm_err* diag GUARDED_BY(_zolandm_diag_mutex);
  SQLSMALLINT last_rc;
  zolandm_drv_diag* drv_diag;
  int users GUARDED_BY(_zolandm_global_lock);  // as in zolandm_hdr
  bool closing GUARDED_BY(_zolandm_global_lock);
  uint64_t began GUARDED_BY(_zolandm_global_lock);
  zolandm_desc* next GUARDED_BY(_zolandm_global_lock);
  zolandm_dbc* dbc;
  SQLHDESC drv_desc;
  zolandm_stmt* owner_stmt;
  SQLSMALLINT busy GUARDED_BY(_zolandm_global_lock);
  uint16_t diag_read_count;
};

// Each record's head is zolandm_hdr's, field by field: same type, same place.
#define ZOLANDM_HEAD_FIELD(Record, field)                                                  \
  static_assert(offsetof(Record, field) == offsetof(zolandm_hdr, field) &&                 \
                    std::is_same_v<decltype(Record::field), decltype(zolandm_hdr::field)>, \
                #Record "::" #field " is not where zolandm_hdr has it")
#define ZOLANDM_HEAD(Record)                                                                \
  static_assert(std::is_standard_layout_v<Record>, #Record " is read through zolandm_hdr"); \
  ZOLANDM_HEAD_FIELD(Record, handle_type);                                                  \
  ZOLANDM_HEAD_FIELD(Record, diag);                                                         \
  ZOLANDM_HEAD_FIELD(Record, last_rc);                                                      \
  ZOLANDM_HEAD_FIELD(Record, drv_diag);                                                     \
  ZOLANDM_HEAD_FIELD(Record, users);                                                        \
  ZOLANDM_HEAD_FIELD(Record, closing);                                                      \
  ZOLANDM_HEAD_FIELD(Record, began)
ZOLANDM_HEAD(zolandm_env);
ZOLANDM_HEAD(zolandm_dbc);
ZOLANDM_HEAD(zolandm_stmt);
ZOLANDM_HEAD(zolandm_desc);
#undef ZOLANDM_HEAD
#undef ZOLANDM_HEAD_FIELD

// The mutex of a serialised driver: the calls into the driver enter one at a time, in the
// order they came (each draws a ticket, and the tickets are served in turn), so that no call
// waits for longer than the calls ahead of it take. Beside the call inside, only a cancel of
// that call's own statement enters (SQLCancel). Plain memory in a calloc'd record: set up and
// torn down with the record (_zolandm_driver_mutex_init, _zolandm_driver_mutex_destroy).
struct CAPABILITY("mutex") zolandm_driver_mutex {
  vyr::PthreadMutex gate;             // a leaf: held for a few instructions only, never across a call
  pthread_cond_t turn;                // broadcast as the call inside leaves, and as one enters for a cancel
  uint64_t issued GUARDED_BY(gate);   // tickets drawn
  uint64_t served GUARDED_BY(gate);   // the ticket whose call may be inside
  bool inside GUARDED_BY(gate);       // that call has entered
  pthread_t holder GUARDED_BY(gate);  // its thread, while inside
  int beside GUARDED_BY(gate);        // cancels of the holder's statement inside with it
  int watching GUARDED_BY(gate);      // cancels waiting for a statement's call to enter
};

// One record per driver library and environment.
struct zolandm_driver {
  zolandm_driver* next;
  int conn_count;
  void* entries[ZOLANDM_FN_COUNT];
  SQLHENV drv_env;
  void* lib;
  int16_t thread_safe;  // 0: every driver call holds mutex
  int16_t unicode;      // 1: the library has its own SQLConnectW; called through W names only
  // Taken only through _zolandm_driver_lock and its kin, which tell the analysis. The order is
  // declared here, not on the global lock, whose first declaration (dmtrace/trace.h) cannot
  // name a driver record: the analysis reads a lock's order from its first declaration alone.
  // A driver reads its keys through the installer functions while it holds this mutex.
  zolandm_driver_mutex mutex ACQUIRED_AFTER(_zolandm_global_lock) ACQUIRED_BEFORE(_zolandm_installer_mu);
  int drv_version;  // 3 when the driver accepted SQL_ATTR_ODBC_VERSION, else 2
};

// One node per library path ever opened; never freed.
struct zolandm_lib {
  char* path;
  void* lib;
  int refs;
  int unload_safe;
  zolandm_lib* next;
};

// ---- process-wide globals -------------------------------------------------------------

// The global lock is a plain pthread mutex, statically initialised; under this name clang's
// analysis tracks it. Take and drop it only through the two functions below (or the entry and
// guard objects), which tell the analysis.
typedef pthread_mutex_t zolandm_mutex_t CAPABILITY("mutex");

extern "C" {
extern zolandm_mutex_t _zolandm_global_lock;
extern std::atomic<int> _zolandm_trace_enabled;  // owned by the tracing code
extern int64_t _zolandm_env_count GUARDED_BY(_zolandm_global_lock);
extern int _zolandm_initialised GUARDED_BY(_zolandm_global_lock);
extern int _zolandm_default_pooling GUARDED_BY(_zolandm_global_lock);
extern zolandm_lib* _zolandm_lib_list GUARDED_BY(_zolandm_global_lock);
}
// Calls begun on handle records so far: each call that takes a record (busy, or a connection's
// turn) numbers it with the next value (zolandm_hdr::began).
extern uint64_t _zolandm_calls_begun GUARDED_BY(_zolandm_global_lock);
template <typename Record>
inline void _zolandm_begin_on(Record* r) REQUIRES(_zolandm_global_lock) {
  r->began = ++_zolandm_calls_begun;
}

inline void _zolandm_global_acquire() ACQUIRE(_zolandm_global_lock) NO_THREAD_SAFETY_ANALYSIS {
  pthread_mutex_lock(&_zolandm_global_lock);
  _zolandm_global_owner.store(pthread_self(), std::memory_order_relaxed);
}
inline void _zolandm_global_release() RELEASE(_zolandm_global_lock) NO_THREAD_SAFETY_ANALYSIS {
  _zolandm_global_held();
  _zolandm_global_owner.store(pthread_t(), std::memory_order_relaxed);
  pthread_mutex_unlock(&_zolandm_global_lock);
}

// Whether tracing is on. Entry points ask without the global lock, which the flag's writers
// hold: a relaxed load (a plain load on the call path) is all that needs.
inline bool _zolandm_trace_on() { return _zolandm_trace_enabled.load(std::memory_order_relaxed) != 0; }

// ---- entry protocol -------------------------------------------------------------------

// Step 6 of the protocol on a record of any of the four types: frees its diagnostics (the
// manager's list and the copy of the driver's records) and zeroes last_rc and
// diag_read_count. Nearly every call finds both empty; then one test is all it costs, nothing
// is freed and the leaf mutex is not taken (a push racing with that read is a push made
// after the clear, which the mutex would have allowed too). The driver's copy is only made
// and dropped with the global lock held.
void _zolandm_diag_drop(zolandm_hdr* h);  // frees what is there, the list under the leaf mutex
void _zolandm_stmt_free_tmpbufs(zolandm_stmt* stmt);
template <typename Record>
inline void _zolandm_diag_reset(Record* r) {
  if ((reinterpret_cast<uintptr_t>(__atomic_load_n(&r->diag, __ATOMIC_ACQUIRE)) |
       reinterpret_cast<uintptr_t>(r->drv_diag)) != 0)
    _zolandm_diag_drop(reinterpret_cast<zolandm_hdr*>(r));
  r->last_rc = 0;
  r->diag_read_count = 0;
}

// ---- turns of a connection (see zolandm_turns) ---------------------------------------

// What an attempt to take a connection's turn came to.
enum zolandm_turn_result : int {
  ZOLANDM_TURN_TAKEN = 0,    // busy set for the caller
  ZOLANDM_TURN_REFUSED = 1,  // an entry call found another entry call there
  ZOLANDM_TURN_GONE = 2,     // the connection is being freed: leave it at once
};

// Waits for the turn, with the global lock let go, in the order the waiting calls came.
int _zolandm_dbc_wait_turn(zolandm_dbc* dbc, uint8_t kind) REQUIRES(_zolandm_global_lock);
void _zolandm_dbc_wake_turns();

// Takes a free connection that nobody waits for, at once, the path of nearly every call;
// false, and nothing changed, otherwise.
inline bool _zolandm_dbc_try_take(zolandm_dbc* dbc, uint8_t kind) REQUIRES(_zolandm_global_lock) {
  if (dbc->busy != 0 || dbc->turns.issued != dbc->turns.served || dbc->closing) return false;
  dbc->busy = 1;
  dbc->turns.holder = kind;
  _zolandm_begin_on(dbc);
  return true;
}
// Takes the connection for a call of a kind (ZOLANDM_HOLDER_ENTRY or ZOLANDM_HOLDER_COMMIT).
inline int _zolandm_dbc_take(zolandm_dbc* dbc, uint8_t kind) REQUIRES(_zolandm_global_lock) {
  if (_zolandm_dbc_try_take(dbc, kind)) return ZOLANDM_TURN_TAKEN;
  return _zolandm_dbc_wait_turn(dbc, kind);
}
// Lets the connection go; the call that waits next takes it.
inline void _zolandm_dbc_give_back(zolandm_dbc* dbc) REQUIRES(_zolandm_global_lock) {
  dbc->busy = 0;
  dbc->turns.holder = ZOLANDM_HOLDER_NONE;
  if (dbc->turns.waiting != 0) _zolandm_dbc_wake_turns();
}
// A connection about to be freed by the call that holds it: marked closing, and every call
// that waits for its turn is sent away (each gets ZOLANDM_TURN_GONE); returns once none is
// left, which takes no longer than their wake-up.
void _zolandm_dbc_close(zolandm_dbc* dbc) REQUIRES(_zolandm_global_lock);

// ---- records in use --------------------------------------------------------------------

// A call that works on a record it does not hold busy counts itself among the record's users
// for as long as it may let the global lock go (zolandm_hdr::users); false, and nothing
// counted, when the record is being released.
inline bool _zolandm_use(zolandm_hdr* h) REQUIRES(_zolandm_global_lock) {
  if (h->closing) return false;
  h->users++;
  return true;
}
inline void _zolandm_unuse(zolandm_hdr* h) REQUIRES(_zolandm_global_lock) { h->users--; }
// Whether a call holds the record busy (a connection: whichever call has its turn).
inline bool _zolandm_held(const zolandm_hdr* h) REQUIRES(_zolandm_global_lock) {
  switch (h->handle_type) {
    case ZOLANDM_DBC:
      return reinterpret_cast<const zolandm_dbc*>(h)->busy != 0;
    case ZOLANDM_STMT:
      return reinterpret_cast<const zolandm_stmt*>(h)->busy != 0;
    case ZOLANDM_DESC:
      return reinterpret_cast<const zolandm_desc*>(h)->busy != 0;
    default:
      return false;
  }
}
template <typename Record>
inline zolandm_hdr* _zolandm_hdr_of(Record* r) {
  return reinterpret_cast<zolandm_hdr*>(r);
}

// One entry call on a handle. The constructor takes the global lock; begin() validates the
// handle, takes it busy (a connection: its turn; a busy statement or descriptor is refused
// with "S1010") and clears its diagnostics; the destructor lets the handle go and releases the
// lock. Every call runs this: the global lock is taken once before the worker and once after
// it, and the common path makes no other call (the type is known where the entry is made, so
// the compiler keeps only its own branch).
class SCOPED_CAPABILITY zolandm_entry {
 public:
  zolandm_entry() ACQUIRE(_zolandm_global_lock) { _zolandm_global_acquire(); }
  ~zolandm_entry() RELEASE() { leave(); }
  zolandm_entry(const zolandm_entry&) = delete;
  zolandm_entry& operator=(const zolandm_entry&) = delete;

  // Steps 3 to 7 of the protocol; false when the call ends here, with rc() its result.
  bool begin(void* handle, int type) REQUIRES(_zolandm_global_lock) {
    auto* h = static_cast<zolandm_hdr*>(handle);
    if (h == nullptr || h->handle_type != type) return false;
    switch (type) {
      case ZOLANDM_ENV:
        // The environment has no busy flag.
        _zolandm_diag_reset(static_cast<zolandm_env*>(handle));
        rc_ = 0;
        return true;
      case ZOLANDM_DBC: {
        auto* dbc = static_cast<zolandm_dbc*>(handle);
        int turn = _zolandm_dbc_take(dbc, ZOLANDM_HOLDER_ENTRY);
        if (turn == ZOLANDM_TURN_REFUSED) {
          refuse(h);
          return false;
        }
        // A connection being freed is gone by the time the caller could look at it.
        if (turn == ZOLANDM_TURN_GONE) return false;
        dbc_ = dbc;
        _zolandm_diag_reset(dbc);
        rc_ = 0;
        return true;
      }
      case ZOLANDM_STMT: {
        auto* stmt = static_cast<zolandm_stmt*>(handle);
        if (!take(stmt)) return false;
        stmt_ = stmt;
        if (stmt->async_func == 0 && stmt->tmpbuf_in_use) _zolandm_stmt_free_tmpbufs(stmt);
        return true;
      }
      case ZOLANDM_DESC: {
        auto* desc = static_cast<zolandm_desc*>(handle);
        if (!take(desc)) return false;
        desc_ = desc;
        return true;
      }
      default:
        return false;
    }
  }
  SQLRETURN rc() const { return rc_; }
  // The record was released by the call: the end of the entry must not touch it.
  void forget_handle() {
    dbc_ = nullptr;
    stmt_ = nullptr;
    desc_ = nullptr;
  }

 private:
  // Step 9 and the unlock: the handle taken by begin() is let go.
  void leave() RELEASE(_zolandm_global_lock) {
    if (dbc_ != nullptr) _zolandm_dbc_give_back(dbc_);
    if (stmt_ != nullptr) stmt_->busy = 0;
    if (desc_ != nullptr) desc_->busy = 0;
    _zolandm_global_release();
  }
  // Refused as busy: the running call's records stay; "S1010" is added beside them.
  void refuse(zolandm_hdr* h);
  // A statement or descriptor: busy set and its diagnostics cleared, unless another call has
  // it (refused) or it has no connection.
  template <typename Record>
  bool take(Record* r) REQUIRES(_zolandm_global_lock) {
    if (r->dbc == nullptr) return false;
    if (r->busy != 0) {
      refuse(_zolandm_hdr_of(r));
      return false;
    }
    r->busy = 1;
    _zolandm_begin_on(r);
    if constexpr (std::is_same_v<Record, zolandm_stmt>) r->runner = pthread_self();
    _zolandm_diag_reset(r);
    rc_ = 0;
    return true;
  }

  // The handle this call holds busy.
  zolandm_dbc* dbc_ = nullptr;
  zolandm_stmt* stmt_ = nullptr;
  zolandm_desc* desc_ = nullptr;
  SQLRETURN rc_ = ZOLANDM_INVALID;
};

// Runs work with the global lock let go and has it back after: the unlocked-worker variant of
// the protocol. What work touches is the caller's to keep (its handle by the busy flag).
template <typename Work>
inline auto _zolandm_unlocked(Work work) REQUIRES(_zolandm_global_lock) {
  _zolandm_global_release();
  if constexpr (std::is_void_v<decltype(work())>) {
    work();
    _zolandm_global_acquire();
  } else {
    auto result = work();
    _zolandm_global_acquire();
    return result;
  }
}

// The unlocked-worker variant of the protocol on a connection or a descriptor: the worker
// runs with the global lock released, the handle kept by its busy flag.
template <typename Record, typename Worker>
SQLRETURN _zolandm_unlocked_entry(void* handle, int type, Worker worker) {
  zolandm_entry entry;
  if (!entry.begin(handle, type)) return entry.rc();
  return _zolandm_unlocked([&] { return worker(static_cast<Record*>(handle)); });
}

// Scoped global lock for entries that do not follow the ordinary protocol.
class SCOPED_CAPABILITY zolandm_global_guard {
 public:
  zolandm_global_guard() ACQUIRE(_zolandm_global_lock) { _zolandm_global_acquire(); }
  ~zolandm_global_guard() RELEASE() { _zolandm_global_release(); }
  zolandm_global_guard(const zolandm_global_guard&) = delete;
  zolandm_global_guard& operator=(const zolandm_global_guard&) = delete;
};

// Handle checks (step 3 of the protocol): non-null, the right type, and for statements and
// descriptors an owning connection.
bool _zolandm_valid_handle(const void* handle, int type);

// Diagnostics of one handle, under the leaf mutex.
void _zolandm_diag_add(void* handle, int code, const char* message = nullptr);
void _zolandm_diag_clear(void* handle);  // frees diag, zeroes last_rc and diag_read_count
int _zolandm_diag_count(const void* handle);
// The newest record of a handle's list (null when empty), read under the leaf mutex.
template <typename Record>
inline zolandm_err* _zolandm_diag_head(Record* r) {
  vyr::MutexLock lock(_zolandm_diag_mutex);
  return r->diag;
}

// Pushes code on the handle and returns SQL_ERROR, the common tail of a refused call.
SQLRETURN _zolandm_fail(void* handle, int code);

// Statement gates shared by connection-level calls: any statement of the connection in
// states 7..9 or with an asynchronous call pending, of those no call is working on.
bool _zolandm_dbc_has_pending_stmt(const zolandm_dbc* dbc) REQUIRES(_zolandm_global_lock);

// ---- driver loading and calls ---------------------------------------------------------

// The driver's entry point for a function id, looked up once and cached; null when the id
// is out of range, the connection has no driver or the library lacks the name. Every call
// asks for one, so the cached case is inline and only the first lookup leaves it.
void* _zolandm_driver_lookup(zolandm_driver* drv, int id);
inline void* _zolandm_driver_record_entry(zolandm_driver* drv, int id) {
  if (drv == nullptr || id < 1 || id >= ZOLANDM_FN_COUNT || drv->lib == nullptr) return nullptr;
  // Lookups may run without the global lock; concurrent fills store the same value.
  void* entry = __atomic_load_n(&drv->entries[id], __ATOMIC_RELAXED);
  return entry != nullptr ? entry : _zolandm_driver_lookup(drv, id);
}
inline void* _zolandm_driver_entry(zolandm_dbc* dbc, int id) {
  return dbc != nullptr ? _zolandm_driver_record_entry(dbc->driver, id) : nullptr;
}

int _zolandm_driver_attach(const char* dsn, const char* driver, zolandm_dbc* dbc, int thread_safe,
                           int unload_safe, char width) REQUIRES(_zolandm_global_lock);
int _zolandm_driver_release(zolandm_dbc* dbc, int mode) REQUIRES(_zolandm_global_lock);
// 1 when a Unicode driver shows, by the first text it writes on its (unconnected)
// connection handle, that its wide characters are 2 bytes; 0 otherwise.
int _zolandm_driver_two_byte_wide(zolandm_driver* drv, SQLHDBC drv_dbc);
int _zolandm_conn_option_to_driver(zolandm_dbc* dbc, uint16_t option, SQLULEN value, char width);
// True for the connection options whose value is a string: a driver of the other width gets
// a converted copy.
bool _zolandm_conn_option_is_string(unsigned option);

// Frees every driver record still listed in an environment (its driver environment and its
// library reference); used when the environment itself is freed.
void _zolandm_env_free_drivers(zolandm_env* env) REQUIRES(_zolandm_global_lock);

// Makes the manager's installer library ready before a library is opened for `dbc`'s connect (a
// driver, the dialog library): 0, or -1 with IM003 on `dbc` naming what stopped each place tried.
int _zolandm_installer_library_for(zolandm_dbc* dbc) EXCLUDES(_zolandm_installer_mu);
void* _zolandm_lib_open(const char* path) REQUIRES(_zolandm_global_lock);
int _zolandm_lib_close(void* lib) REQUIRES(_zolandm_global_lock);
void _zolandm_lib_mark_unload_safe(void* lib) REQUIRES(_zolandm_global_lock);
void* _zolandm_lib_symbol(void* lib, const char* name);
const char* _zolandm_lib_error();
// References held on a path (0 when never opened); for tests.
int _zolandm_lib_refs(const char* path);

// The time ms milliseconds from now on the clock the timed condition waits take.
timespec _zolandm_after_ms(long ms);
// One wait on cond, which lets the global lock go and has it back after; it returns at the
// latest after 50 ms, so the caller tests its condition again.
void _zolandm_global_cond_wait(pthread_cond_t* cond) REQUIRES(_zolandm_global_lock);

// A serialised driver's mutex (zolandm_driver_mutex). A call that finds it taken waits for
// its turn; one that holds the global lock lets it go while it waits, which it may do only
// inside a zolandm_driver_wait_unlocked scope (outside one, no call that holds the global lock
// finds the mutex taken: asserted). Lock and unlock take and let go of it only for a record
// that asks for serialised calls (and do nothing for none); the analysis counts it held either
// way, so that the order of the global lock and this mutex is checked on every path. Enter and
// leave only call the queue's steps (src/dm/driver.cpp), which the analysis reads.
void _zolandm_driver_mutex_init(zolandm_driver* drv);
void _zolandm_driver_mutex_destroy(zolandm_driver* drv);
void _zolandm_driver_enter(zolandm_driver* drv) ACQUIRE(drv->mutex);
void _zolandm_driver_leave(zolandm_driver* drv) RELEASE(drv->mutex);
inline void _zolandm_driver_lock(zolandm_driver* drv) ACQUIRE(drv->mutex) NO_THREAD_SAFETY_ANALYSIS {
  if (drv != nullptr && drv->thread_safe == 0) _zolandm_driver_enter(drv);
}
inline void _zolandm_driver_unlock(zolandm_driver* drv) RELEASE(drv->mutex) NO_THREAD_SAFETY_ANALYSIS {
  if (drv != nullptr && drv->thread_safe == 0) _zolandm_driver_leave(drv);
}
// The cancel of a running statement enters beside that statement's own call, and only while
// the call is inside the driver (on the thread `runner`): true when it did, and then it leaves
// with _zolandm_driver_leave_beside; the call inside does not let the mutex go to the next
// call before it has. Called without the global lock.
bool _zolandm_driver_enter_beside(zolandm_driver* drv, pthread_t runner);
void _zolandm_driver_leave_beside(zolandm_driver* drv);
// Waits, without the global lock, until a call enters or leaves the driver, or at most 50 ms.
void _zolandm_driver_await_change(zolandm_driver* drv);
// For tests: the calls waiting for their turn, and whether a call is inside.
int _zolandm_driver_waiting(zolandm_driver* drv);
bool _zolandm_driver_busy(zolandm_driver* drv);

// While one lives, a driver call of this thread that finds its serialised driver's mutex
// taken (another call of the same driver record runs, perhaps for seconds) waits for it with
// the global lock let go, and has it back before the call: every other call of the process
// goes on meanwhile. Made only where the global lock is held throughout the scope and what
// the caller works on survives the wait: its handle kept by the busy flag (a pooled record by
// its reservation; a handle whose diagnostics are read by the application naming it), the
// driver record by the connection's reference (conn_count). Each scope says what keeps its
// records.
void _zolandm_driver_wait_scope(int step);
class zolandm_driver_wait_unlocked {
 public:
  zolandm_driver_wait_unlocked() REQUIRES(_zolandm_global_lock) { _zolandm_driver_wait_scope(1); }
  ~zolandm_driver_wait_unlocked() { _zolandm_driver_wait_scope(-1); }
  zolandm_driver_wait_unlocked(const zolandm_driver_wait_unlocked&) = delete;
  zolandm_driver_wait_unlocked& operator=(const zolandm_driver_wait_unlocked&) = delete;
};

// Calls a driver entry point of type Fn, under the driver record's mutex when the record
// asks for serialised calls, and stores the result in *last_rc (when given). A caller that
// holds the mutex already passes no record.
template <typename Fn, typename... Args>
inline SQLRETURN _zolandm_call(zolandm_driver* drv, SQLSMALLINT* last_rc, void* entry, Args... args)
    EXCLUDES(drv->mutex) {
  _zolandm_driver_lock(drv);
  SQLRETURN rc = reinterpret_cast<Fn>(entry)(args...);
  _zolandm_driver_unlock(drv);
  if (last_rc != nullptr) *last_rc = rc;
  return rc;
}

// The ODBC 2/3 choice between a function and its counterpart, given the driver's entry
// points for each (null when missing). Returns the one to call (null when the chosen one is
// missing too) and sets *odbc3 to whether it is the ODBC 3 function.
void* _zolandm_pick_2_or_3(const zolandm_dbc* dbc, void* f2, void* f3, bool* odbc3);
void* _zolandm_choose_2_or_3(zolandm_dbc* dbc, int id2, int id3, bool* odbc3);
// The entry of a function in the driver's own width: its W name (w_id) for a Unicode driver,
// otherwise its plain name, else its A name (a_id; 0 when it has none). For a function
// without string arguments pass the plain id as w_id.
void* _zolandm_driver_entry_width(zolandm_dbc* dbc, int plain_id, int w_id, int a_id);
// The application's ODBC version (2 when unknown) and the driver's (the application's when
// no driver is loaded).
inline int _zolandm_app_version(const zolandm_dbc* dbc) {
  return dbc->env != nullptr && dbc->env->odbc_version != 0 ? dbc->env->odbc_version : 2;
}
inline int _zolandm_drv_version(const zolandm_dbc* dbc) {
  return dbc->driver != nullptr ? dbc->driver->drv_version : _zolandm_app_version(dbc);
}

// ---- environments, connections, statements --------------------------------------------

SQLRETURN SQLAllocEnv_Internal(SQLHENV* out, int odbc_version) REQUIRES(_zolandm_global_lock);
SQLRETURN SQLFreeEnv_Internal(zolandm_env* env) REQUIRES(_zolandm_global_lock);
SQLRETURN SQLAllocConnect_Internal(zolandm_env* env, SQLHDBC* out) REQUIRES(_zolandm_global_lock);
SQLRETURN SQLFreeConnect_Internal(zolandm_dbc* dbc) REQUIRES(_zolandm_global_lock);
// The connection-option workers run without the global lock (the connection's busy flag
// guards it); they take the lock themselves only around the process-wide trace state.
// Integer options the manager answers itself are written as 32-bit values (SQLUINTEGER),
// the width these options have in ODBC 2 and the width drivers write; string options are
// cut to SQL_MAX_OPTION_STRING_LENGTH characters plus the terminator.
SQLRETURN SQLSetConnectOption_Internal(zolandm_dbc* dbc, SQLUSMALLINT option, SQLULEN value, char width);
SQLRETURN SQLGetConnectOption_Internal(zolandm_dbc* dbc, SQLUSMALLINT option, SQLPOINTER value, char width);
SQLRETURN SQLTransact_Internal(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT type) REQUIRES(_zolandm_global_lock);
// The transaction end of one connection whose turn the caller holds (see zolandm_turns).
SQLRETURN _zolandm_conn_transact(zolandm_dbc* dbc, SQLUSMALLINT type) REQUIRES(_zolandm_global_lock);
// Reads the tracing keys of the section "ODBC" of odbc.ini and starts tracing when they say so.
// When the files cannot be read, tracing is left off and undecided: the next connect whose
// files were read decides it (_zolandm_trace_global_settle), so that no trace goes to a file
// the configuration does not name.
void _zolandm_trace_global_setup() REQUIRES(_zolandm_global_lock);
// Within a connect whose lookup sequence read the files: decides tracing when the first
// environment could not. A connect whose read at its entry (below) failed decides it here.
void _zolandm_trace_global_settle() REQUIRES(_zolandm_global_lock);
// At a connect's entry, before its entry record: decides tracing when the first environment
// could not.
void _zolandm_trace_settle_at_connect() EXCLUDES(_zolandm_global_lock);
void _zolandm_set_initialised();

// Whether a call works on a statement without holding it busy (a user), or on one of its
// implicit descriptors; for a connection, whether a call works on the connection without
// holding it (a user), on any of its statements (busy or not) or on any of its explicit
// descriptors. A call that would release them refuses meanwhile.
bool _zolandm_stmt_used(const zolandm_stmt* stmt) REQUIRES(_zolandm_global_lock);
bool _zolandm_dbc_records_in_use(const zolandm_dbc* dbc) REQUIRES(_zolandm_global_lock);
// Holds a statement's implicit descriptors (with the statement itself, when `self`), or every
// statement and descriptor of a connection, for the call about to release them: each is
// marked busy and closing, so that no call starts on them while that call lets the global
// lock go. With hold false the marks come off again (the release failed).
void _zolandm_stmt_hold(zolandm_stmt* stmt, bool self, bool hold) REQUIRES(_zolandm_global_lock);
void _zolandm_dbc_hold_records(zolandm_dbc* dbc, bool hold) REQUIRES(_zolandm_global_lock);

// Releases a statement record (global lock held): unlinks it from its connection and frees it
// with its implicit descriptors and buffers. The driver's statement is not touched.
int _zolandm_stmt_release(zolandm_stmt* stmt) REQUIRES(_zolandm_global_lock);
// Releases every statement of a connection.
void _zolandm_dbc_release_stmts(zolandm_dbc* dbc) REQUIRES(_zolandm_global_lock);

// ---- connect ----------------------------------------------------------------------------

int _zolandm_dsn_trace_setup(const char* dsn) REQUIRES(_zolandm_global_lock);
int _zolandm_conn_options_replay(zolandm_dbc* dbc, char width) REQUIRES(_zolandm_global_lock);
SQLRETURN SQLConnect_Internal(zolandm_dbc* dbc, const void* dsn, SQLSMALLINT dsn_len, const void* uid,
                              SQLSMALLINT uid_len, const void* pwd, SQLSMALLINT pwd_len, char width)
    REQUIRES(_zolandm_global_lock);
SQLRETURN SQLDriverConnect_Internal(zolandm_dbc* dbc, SQLHWND hwnd, const void* in, SQLSMALLINT in_len,
                                    void* out, SQLSMALLINT out_max, SQLSMALLINT* out_len,
                                    SQLUSMALLINT completion, char width) REQUIRES(_zolandm_global_lock);
SQLRETURN SQLBrowseConnect_Internal(zolandm_dbc* dbc, const void* in, SQLSMALLINT in_len, void* out,
                                    SQLSMALLINT out_max, SQLSMALLINT* out_len, char width)
    REQUIRES(_zolandm_global_lock);
SQLRETURN SQLNativeSql_Internal(zolandm_dbc* dbc, const void* text, SQLINTEGER text_len, void* out,
                                SQLINTEGER out_max, SQLINTEGER* out_len, char width);

// Name of the dialog library opened when a driver connect must prompt.
#define ZOLANDM_DIALOG_LIBRARY "libzolanadm.so.2"

// ---- pool ------------------------------------------------------------------------------

// All run with the global lock held by their callers.
int _zolandm_pool_find_conn(zolandm_dbc* dbc, const char* dsn, const char* uid, const char* pwd,
                            const char* connstr) REQUIRES(_zolandm_global_lock);
int _zolandm_pool_return_conn(zolandm_dbc* dbc) REQUIRES(_zolandm_global_lock);
// Closes and frees an idle pool record; `before` is the record before it in the pool (null
// for the first). The global lock is released around the driver's disconnect.
void _zolandm_pool_drop_conn(zolandm_dbc* record, zolandm_dbc* before) REQUIRES(_zolandm_global_lock);
int _zolandm_pool_sync_options(zolandm_dbc* borrower, zolandm_dbc* record) REQUIRES(_zolandm_global_lock);
// A connection that disconnected in its driver (rather than going back to the pool) gives up
// the record it was lent or had reserved: the record is unlisted, closed and freed, and the
// connection's pool_entry cleared. The global lock is released around a driver disconnect.
void _zolandm_pool_give_up(zolandm_dbc* dbc) REQUIRES(_zolandm_global_lock);

// The clock of the pool's time-outs and retry waits, in seconds. Tests put their own in
// place of the default (time(nullptr)); null restores it.
extern "C" {
typedef time_t (*zolandm_clock_fn)(void);
void _zolandm_pool_set_clock(zolandm_clock_fn clock);
}
time_t _zolandm_now();

// Explicit descriptors of a connection whose driver connection goes away or back to the
// pool: the records are released, and with free_in_driver the driver's descriptors too.
void _zolandm_dbc_release_descs(zolandm_dbc* dbc, bool free_in_driver) REQUIRES(_zolandm_global_lock);

// ---- tracing (provided by the tracing code; inert until it is built) -------------------

extern "C" {
void _zolandm_trace_set_filename(const char* name_template);
void _zolandm_trace_start(void);
void _zolandm_trace_stop(void);
char* _zolandm_trace_get_filename(void);  // caller frees; may be null
}

// ---- diagnostics -------------------------------------------------------------------------

SQLRETURN SQLError_Internal(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, void* sqlstate, SQLINTEGER* native,
                            void* msg, SQLSMALLINT msg_max, SQLSMALLINT* msg_len, int remove, char width)
    REQUIRES(_zolandm_global_lock);
// Reports one manager record into the application's buffers (shared with SQLGetDiagRec).
SQLRETURN _zolandm_report_record(const zolandm_err* rec, void* sqlstate, void* msg, SQLSMALLINT msg_max,
                                 SQLSMALLINT* msg_len, char width);

// The driver's record-reading functions in its own width: its SQLError and its SQLGetDiagRec
// (either null when missing).
void _zolandm_driver_diag_entries(zolandm_dbc* dbc, void** f_error, void** f_diag_rec);
// Reads one record of the driver's own into the caller's buffers, converted between the
// caller's width and the driver's: through its SQLError (record number ignored; the driver
// removes what it reports) or its SQLGetDiagRec for record `recno`. The result goes to
// *last_rc when given. SQL_ERROR without a driver call when a conversion buffer cannot be had.
// For the manager's own look at a record during a call; what the application reads comes
// from the handle's copy below.
SQLRETURN _zolandm_read_driver_record(zolandm_dbc* dbc, void* f, bool via_error, SQLSMALLINT type,
                                      SQLHANDLE drv_handle, SQLSMALLINT recno, void* sqlstate,
                                      SQLINTEGER* native, void* msg, SQLSMALLINT msg_max,
                                      SQLSMALLINT* msg_len, char width, SQLSMALLINT* last_rc);

// The driver's records of a handle as the application reads them (driver_diag.cpp): a copy
// made by the first read after a call and freed with the handle's diagnostics.
constexpr int ZOLANDM_DRV_DIAG_MAX = 64;
constexpr int ZOLANDM_DRV_DIAG_NOT_OURS = 2;
struct zolandm_drv_rec {
  char sqlstate[6];
  SQLINTEGER native;
  SQLSMALLINT length;  // of the message, in characters of the driver's width
  void* message;       // whole and terminated, in the driver's width; owned
};
struct zolandm_drv_diag {
  int count;
  SQLRETURN end_rc;  // the driver's answer after the last record (SQL_NO_DATA, or its failure)
  char width;        // the driver's: 'A' or 'W'
  zolandm_drv_rec recs[ZOLANDM_DRV_DIAG_MAX];
};
// Makes the copy of the handle's driver records unless it exists: 0 when hdr->drv_diag is
// there, 1 when there is nothing to read them from (no driver, no driver handle, or neither
// SQLError nor SQLGetDiagRec to read with), ZOLANDM_DRV_DIAG_NOT_OURS when the records are
// not the reader's to read or keep (a call holds the record, or took it while the read waited
// for a serialised driver: the reader answers as if the driver had none), -1 when memory runs
// out before the driver is asked.
// The driver is chosen and called as for SQLError and SQLGetDiagRec; last_rc is not touched.
// A record being released has nothing to read (1).
int _zolandm_drv_diag_read(zolandm_hdr* hdr, zolandm_dbc* dbc, SQLSMALLINT type, SQLHANDLE drv_handle)
    REQUIRES(_zolandm_global_lock);
void _zolandm_drv_diag_free(zolandm_drv_diag* copy);
// A record's message into a buffer of `size` characters of the call's width, cut with a
// terminator; *length (when given) gets the whole length in those characters. 1 when a
// buffer was given and the message did not fit, else 0.
int _zolandm_drv_rec_message(const zolandm_drv_diag* copy, const zolandm_drv_rec* rec, void* buffer,
                             SQLSMALLINT size, SQLSMALLINT* length, char width);
// Record k (from 0) as SQLGetDiagRec and SQLError report it: SQLSTATE (six characters with
// the terminator), native error and message; SQL_SUCCESS_WITH_INFO when the message was cut.
SQLRETURN _zolandm_drv_rec_report(const zolandm_drv_diag* copy, int k, void* sqlstate, SQLINTEGER* native,
                                  void* msg, SQLSMALLINT msg_max, SQLSMALLINT* msg_len, char width);

// ---- ODBC 3 workers shared between entries ---------------------------------------------

SQLRETURN SQLAllocHandle_Internal(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output)
    REQUIRES(_zolandm_global_lock);
SQLRETURN SQLSetConnectAttr_Internal(zolandm_dbc* dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length,
                                     char width);
SQLRETURN SQLGetConnectAttr_Internal(zolandm_dbc* dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER buf_len,
                                     SQLINTEGER* str_len, char width);
SQLRETURN SQLGetInfo_Internal(zolandm_dbc* dbc, SQLUSMALLINT type, SQLPOINTER buf, SQLSMALLINT len,
                              SQLSMALLINT* out_len, char width);
// The shared bodies of SQLFreeEnv and SQLFreeConnect and their SQLFreeHandle forms.
// The last environment's exit record is written by last_exit_record (when given) before the
// trace stops.
SQLRETURN _zolandm_free_env_entry(SQLHENV henv, void (*last_exit_record)(SQLHENV) = nullptr);
SQLRETURN _zolandm_free_connect_entry(SQLHDBC hdbc);
