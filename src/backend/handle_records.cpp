// Server holds, data-source connections and cursors: the records behind the
// client's handles, their creation and release, and the shutdown hook.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend.h"
#include "backend/client_connstr.h"
#include "backend/sessions.h"
#include "sqlucode.h"
#include "util/log.h"
#include "util/thread.h"
#include "util/unicode.h"

// The tables are made once and kept: calls of other threads may look a handle
// up while the last server hold ends.
HandleArray srvHandles, conHandles, crsHandles;
std::atomic<unsigned> numServers;
std::atomic<handle_t> ghServer;
char* f_SqlDbmsName;
int f_useRVC;
int f_extendedFetch = 1;
std::atomic<int> agent_version_set;

// Guards the server record and the server-wide defaults above, and orders the
// changes of the server-hold count (an atomic, read without it). Each hold is a
// short step that takes no lock but the handle tables' and the session
// registry's, so nothing takes it twice. Its order is declared in backend.h.
vyr::Mutex g_serverMu;

namespace {
// The program's options, as handed over at start-up.
AgentOptions g_agentOptions{};

// Connections that could not be ended because their session stayed busy, at
// the end of the shutdown procedure.
std::atomic<unsigned> g_shutdownLeft;

struct TablesInit {
  TablesInit() {
    HandleInit(&srvHandles, HANDLE_MAGIC_SERVER);
    HandleInit(&conHandles, HANDLE_MAGIC_CONNECT);
    HandleInit(&crsHandles, HANDLE_MAGIC_CURSOR);
  }
} g_tablesInit;

// Served outside any client's call: every record answers.
class AsAgent {
 public:
  AsAgent() {
    if (const HandleCaller* c = HandleCurrentCaller()) {
      saved_ = *c;
      had_ = true;
    }
    HandleSetCaller(nullptr);
  }
  ~AsAgent() { HandleSetCaller(had_ ? &saved_ : nullptr); }
  AsAgent(const AsAgent&) = delete;
  AsAgent& operator=(const AsAgent&) = delete;

 private:
  HandleCaller saved_{};
  bool had_ = false;
};
}  // namespace

vyr::Mutex& ODBC_ServerLock() { return g_serverMu; }

void ODBC_SetAgentOptions(const AgentOptions* options) {
  g_agentOptions = options ? *options : AgentOptions{};
}

_Server* ODBC_ServerRec(handle_t h) { return static_cast<_Server*>(HandleValidate(&srvHandles, h)); }
_Connect* ODBC_ConnectRec(handle_t h) { return static_cast<_Connect*>(HandleValidate(&conHandles, h)); }
_Cursor* ODBC_CursorRec(handle_t h) { return static_cast<_Cursor*>(HandleValidate(&crsHandles, h)); }

namespace {

char* DupOrNull(const char* s) { return (s && *s) ? strdup(s) : nullptr; }

void FreeSessFlags(_SessFlags* f) {
  free(f->f_initSQL);
  free(f->f_SqlDbmsName);
  f->f_initSQL = nullptr;
  f->f_SqlDbmsName = nullptr;
}

void FreeConnectRecord(_Connect* c) {
  FlushErrorMsgQ(&c->pendingError);
  FreeSessFlags(&c->SessFlags);
  FreeDriverCaps(c);
  delete c->ht_typeinfo;
  c->ht_typeinfo = nullptr;
  delete c;
}

// Releases a cursor record and its driver statement; the handle is unregistered.
void DestroyCursor(_Cursor* pCurs, handle_t h) {
  if (scs_CursorDone_hook) scs_CursorDone_hook(pCurs);
  UnPrepareCursor(pCurs);
  DAEFreeCursor(pCurs);
  if (pCurs->parameters) {
    Dataset_Done(pCurs->parameters);
    free(pCurs->parameters);
    pCurs->parameters = nullptr;
  }
  free(pCurs->pParamInfo);
  pCurs->pParamInfo = nullptr;
  free(pCurs->pParamInds);
  pCurs->pParamInds = nullptr;
  if (pCurs->sp_RetData) {
    Dataset_Done(pCurs->sp_RetData);
    free(pCurs->sp_RetData);
    pCurs->sp_RetData = nullptr;
  }
  if (pCurs->hStmt) CheckStmtErrors(pCurs, "SQLFreeStmt(DROP)", SQLFreeStmt(pCurs->hStmt, SQL_DROP));
  pCurs->hStmt = SQL_NULL_HSTMT;
  FlushErrorMsgQ(&pCurs->pendingError);
  HandleUnregister(&crsHandles, h);
  delete pCurs;
}

bool Succeeded(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// Logs every diagnostic of the connection's driver handles, emptying them.
void LogConnDiagnostics(_Connect* c, const char* what) {
  for (int guard = 0; guard < 100; guard++) {
    SQLCHAR state[6] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN r = SQLError(c->hEnv, c->hDbc, SQL_NULL_HSTMT, state, &native, text, sizeof text, &len);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) break;  // a long text comes cut
    logit(LOG_ERR, nullptr, 0, "%s: [%s] %s", what, reinterpret_cast<char*>(state),
          reinterpret_cast<char*>(text));
  }
}

// A driver may believe a transaction open that its database has already
// rolled back (SQLite does so for a statement a cancel interrupted): it then
// refuses the rollback ("no transaction is active") and the disconnect
// ("incomplete transaction") for good, and would run the next statement
// outside any transaction. A transaction begun anew gives the driver's
// rollback one to end, which settles its state.
void SettleLostTransaction(_Connect* c) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (Succeeded(SQLAllocStmt(c->hDbc, &st))) {
    SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("BEGIN")), SQL_NTS);
    SQLFreeStmt(st, SQL_DROP);
  }
  SQLTransact(c->hEnv, c->hDbc, SQL_ROLLBACK);
}

// Ends the data-source connection and frees its driver handles. Work not
// committed is rolled back first: a driver refuses to disconnect inside a
// transaction, and its connection (with its locks) would outlive the record.
void ReleaseDriverConnection(_Connect* c) {
  if (c->hDbc) {
    SQLRETURN r = SQLTransact(c->hEnv, c->hDbc, SQL_ROLLBACK);
    const bool rolledBack = r != SQL_ERROR;
    if (!rolledBack) LogConnDiagnostics(c, "rollback before disconnect failed");
    r = SQLDisconnect(c->hDbc);
    if (!Succeeded(r)) {
      LogConnDiagnostics(c, "disconnect failed");
      // Once more after the transaction was settled (or rolled back again);
      // what still refuses is logged, and the handles that cannot be freed
      // stay with the driver manager.
      if (rolledBack)
        SQLTransact(c->hEnv, c->hDbc, SQL_ROLLBACK);
      else
        SettleLostTransaction(c);
      if (!Succeeded(SQLDisconnect(c->hDbc))) LogConnDiagnostics(c, "disconnect failed again");
    }
    if (!Succeeded(SQLFreeConnect(c->hDbc))) LogConnDiagnostics(c, "cannot free the connection handle");
    c->hDbc = SQL_NULL_HDBC;
  }
  if (c->hEnv) {
    SQLFreeEnv(c->hEnv);
    c->hEnv = SQL_NULL_HENV;
  }
}

// Ends a connection: its cursors, the data-source connection and the record.
void DestroyConnection(_Connect* c, handle_t h) {
  EndConnectCursors(c);
  if (scs_ConnectDone_hook) scs_ConnectDone_hook(c);
  ReleaseDriverConnection(c);
  HandleUnregister(&conHandles, h);
  SessionForget(h);
  FreeConnectRecord(c);
}

// The handles of the records keep() picks, as the table stands now (a record
// made between the count and the copy is not among them).
std::vector<handle_t> Picked(HandleArray* table, int (*keep)(void*, void*), void* ctx) {
  std::vector<handle_t> hs(HandleCollect(table, keep, ctx, nullptr, 0));
  hs.resize(std::min<size_t>(hs.size(), HandleCollect(table, keep, ctx, hs.data(), unsigned(hs.size()))));
  return hs;
}

int OfServer(void* datum, void* ctx) { return !ctx || static_cast<_Connect*>(datum)->pServ == ctx; }

// One pass over the connections of a server record (every one when s is
// null): each is ended once its session is free, waiting for it at most waitMs,
// on up to `threads` threads at once (each ending is a round trip or two to a
// database server). Only where every connection the engine opened shares its
// client's session (the agent's calls) may they end at once: ending a cursor
// uses the engine's connections. The result is how many stayed busy.
unsigned EndConnectionsOnce(_Server* s, long waitMs, unsigned threads) {
  AsAgent agent;
  std::vector<handle_t> hs = Picked(&conHandles, OfServer, s);
  std::atomic<unsigned> busy{0};
  ForEachInParallel(hs.size(), threads, [&](size_t i) {
    AsAgent helper;
    SessionCall call(hs[i], waitMs);
    if (!call.held()) {
      busy++;
      return;
    }
    _Connect* c = ODBC_ConnectRec(hs[i]);
    if (c && (!s || c->pServ == s)) DestroyConnection(c, hs[i]);
  });
  return busy;
}

// Ends every connection of the server record: a session that stays busy has
// its driver call cancelled and is asked again, for a few seconds at most.
// The result is how many are left.
unsigned EndAllConnections(_Server* s) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  unsigned left;
  while ((left = EndConnectionsOnce(s, 0, 1)) > 0 && std::chrono::steady_clock::now() < until) {
    SessionCancelAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return left;
}

SQLRETURN ConnectCall(_Connect* c, const char* dsn, const char* user, const char* pwd, const char* connStr) {
  if (c->unicode) {
    SQLRETURN rc;
    if (connStr) {
      wchar_t* w = strdup_U8toW(connStr);
      rc = SQLDriverConnectW(c->hDbc, nullptr, reinterpret_cast<SQLWCHAR*>(w), SQL_NTS, nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT);
      free(w);
    } else {
      wchar_t* wd = dsn ? strdup_U8toW(dsn) : nullptr;
      wchar_t* wu = user ? strdup_U8toW(user) : nullptr;
      wchar_t* wp = pwd ? strdup_U8toW(pwd) : nullptr;
      rc = SQLConnectW(c->hDbc, reinterpret_cast<SQLWCHAR*>(wd), SQL_NTS, reinterpret_cast<SQLWCHAR*>(wu),
                       SQL_NTS, reinterpret_cast<SQLWCHAR*>(wp), SQL_NTS);
      free(wd);
      free(wu);
      free(wp);
    }
    return rc;
  }
  if (connStr)
    return SQLDriverConnect(c->hDbc, nullptr, (SQLCHAR*)connStr, SQL_NTS, nullptr, 0, nullptr,
                            SQL_DRIVER_NOPROMPT);
  return SQLConnect(c->hDbc, (SQLCHAR*)dsn, SQL_NTS, (SQLCHAR*)user, SQL_NTS, (SQLCHAR*)pwd, SQL_NTS);
}

}  // namespace

namespace {
int OfConnect(void* datum, void* ctx) { return static_cast<_Cursor*>(datum)->pConnect == ctx; }
}  // namespace

std::vector<handle_t> ODBC_CursorsOf(const _Connect* pConn) {
  void* ctx = const_cast<_Connect*>(pConn);
  return Picked(&crsHandles, OfConnect, ctx);
}

void EndConnectCursors(_Connect* pConn) {
  AsAgent agent;
  for (handle_t h : ODBC_CursorsOf(pConn))
    if (_Cursor* pc = ODBC_CursorRec(h); pc && pc->pConnect == pConn) DestroyCursor(pc, h);
}

errcode_t ODBC_Server(Server* /*pServer*/, handle_t* phServer) {
  if (!phServer) return ER_INVALID_ARGUMENT;
  *phServer = 0;
  vyr::MutexLock lock(ODBC_ServerLock());
  if (numServers > 0) {
    // Another server hold on the one server record: its caller holds it too.
    errcode_t rc = HandleHold(&srvHandles, ghServer);
    if (rc != ER_SUCCESS) {
      if (_Server* s = ODBC_ServerRec(ghServer)) SetVYRErrorMsg(&s->pendingError, rc);
      return rc;
    }
    numServers++;
    *phServer = ghServer;
    return ER_SUCCESS;
  }
  _Server* s = new (std::nothrow) _Server{};
  if (!s) return ER_NO_MEMORY;
  handle_t h = 0;
  errcode_t rc = HandleRegister(&srvHandles, &h, s);
  if (rc != ER_SUCCESS) {
    delete s;
    return rc;
  }
  ghServer = h;
  numServers = 1;
  *phServer = h;

  free(f_SqlDbmsName);
  f_SqlDbmsName = DupOrNull(getenv("SQL_DBMS_NAME"));
  f_useRVC = ParseSensitivity(getenv("CURSOR_SENSITIVITY"));
  const char* xf = getenv("USE_EXTENDED_FETCH");
  f_extendedFetch = (xf && (xf[0] == 'N' || xf[0] == 'n')) ? 0 : 1;
  return ER_SUCCESS;
}

errcode_t ODBC_EndServer(handle_t hServer) {
  _Server* s = nullptr;
  {
    vyr::MutexLock lock(ODBC_ServerLock());
    s = ODBC_ServerRec(hServer);
    if (!s) return ER_INVALID_ARGUMENT;
    if (numServers > 1) {
      HandleRelease(&srvHandles, hServer);
      numServers--;
      return ER_SUCCESS;
    }
    // The last server hold: no connect may start on the record from here on.
    numServers = 0;
    ghServer = 0;
    HandleUnregister(&srvHandles, hServer);
  }
  // Nothing may stay connected behind it. Connections are ended as their
  // sessions come free, without the server lock. One whose call a driver does
  // not give back keeps the record it names.
  if (unsigned left = EndAllConnections(s)) {
    logit(LOG_ERR, nullptr, 0, "last server hold ended: %u connections still busy are left", left);
    return ER_SUCCESS;
  }
  if (scs_ServerDone_hook) scs_ServerDone_hook(s);
  FlushErrorMsgQ(&s->pendingError);
  delete s;
  return ER_SUCCESS;
}

errcode_t ODBC_Connect(handle_t hServer, Connect* req, handle_t* phConnect) {
  _Server* s = ODBC_ServerRec(hServer);
  if (!s) return ER_INVALID_ARGUMENT;
  if (!phConnect) return ER_INVALID_ARGUMENT;
  *phConnect = 0;
  if (!req) return ER_INVALID_ARGUMENT;
  _Connect* c = new (std::nothrow) _Connect{};
  if (!c) return ER_NO_MEMORY;
  const AgentOptions& opt = g_agentOptions;
  {
    vyr::MutexLock lock(ODBC_ServerLock());
    c->SessFlags.f_useRVC = f_useRVC;
    c->SessFlags.f_extendedFetch = f_extendedFetch;
    c->SessFlags.f_SqlDbmsName = DupOrNull(f_SqlDbmsName);
  }
  c->SessFlags.f_noautocommit = opt.f_noautocommit;
  c->SessFlags.f_maxrows = opt.f_maxrows;
  c->SessFlags.f_norowsetsizelimit = opt.f_norowsetsizelimit;
  c->SessFlags.f_initSQL = DupOrNull(opt.f_initSQL);
  c->SessFlags.f_jetfix = opt.f_jetfix;

  const char* so = req->svOptions;
  if (so && strlen(so) > 3 && so[0] == 'W' && so[1] == 0x7F && so[2] == 0x01 && so[3] == 0x01) c->unicode = 1;

  auto fail = [&](errcode_t rc) {
    // The texts stay with the call that connects when it keeps them (the
    // server's queue is every client's); otherwise they go to the server.
    if (ErrorQ* own = ConnectFailureQueue()) {
      MoveErrorMsgQ(own, &c->pendingError);
    } else {
      vyr::MutexLock lock(ODBC_ServerLock());
      if (ODBC_ServerRec(hServer) == s) MoveErrorMsgQ(&s->pendingError, &c->pendingError);
    }
    FreeConnectRecord(c);
    return rc;
  };

  SQLRETURN r = SQLAllocEnv(&c->hEnv);
  if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
    logit(LOG_ERR, nullptr, 0, "cannot allocate hEnv");
    c->hEnv = SQL_NULL_HENV;
    SetVYRErrorMsg(&c->pendingError, ER_DRV_FAIL_ALLOCENV);
    return fail(ER_DRV_FAIL_ALLOCENV);
  }
  r = SQLAllocConnect(c->hEnv, &c->hDbc);
  if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
    logit(LOG_ERR, nullptr, 0, "cannot allocate hConn");
    c->hDbc = SQL_NULL_HDBC;
    errcode_t e = CheckConnErrors(c, "SQLAllocConnect", r);
    SQLFreeEnv(c->hEnv);
    c->hEnv = SQL_NULL_HENV;
    return fail(e == ER_GENERAL_ERROR ? ER_DRV_FAIL_ALLOCCON : e);
  }
  if (opt.installShutdownHook) opt.installShutdownHook(ODBC_ShutdownProc);

  const char* dbPath = req->dbPath;
  const char* dbOptions = req->dbOptions;
  const char* connStr = nullptr;
  const char* dsn = nullptr;
  if (!dbPath && !dbOptions) {
    dsn = "default";
  } else if ((!dbPath || !*dbPath) && dbOptions) {
    connStr = dbOptions;
  } else {
    dsn = dbPath;
  }
  // A client's connection string names no library, file or file data source
  // the host's ini files do not register. A Unicode connection's string is
  // checked as the driver manager will read it after widening.
  const char* refusal = nullptr;
  if (connStr && c->unicode) {
    wchar_t* w = strdup_U8toW(connStr);
    char* seen = w ? strdup_WtoU8(w) : nullptr;
    refusal = seen ? ClientConnStrRefusal(seen) : "the connection string is not valid UTF-8";
    free(seen);
    free(w);
  } else if (connStr) {
    refusal = ClientConnStrRefusal(connStr);
  }
  if (refusal) {
    logit(LOG_ERR, nullptr, 0, "connection string refused: %s", refusal);
    ErrorMsg* m = DBErrMsgCreate(refusal, 0, "01S00");
    FlushErrorMsgQ(&c->pendingError);
    QErrorMsg(&c->pendingError, m);
    SQLFreeConnect(c->hDbc);
    SQLFreeEnv(c->hEnv);
    c->hDbc = SQL_NULL_HDBC;
    c->hEnv = SQL_NULL_HENV;
    return fail(ER_INVALID_CONNSTR);
  }
  r = ConnectCall(c, dsn, req->userName, req->password, connStr);
  errcode_t e = CheckConnErrors(c, "SQLConnect", r);
  if (e != ER_SUCCESS) {
    SQLFreeConnect(c->hDbc);
    SQLFreeEnv(c->hEnv);
    c->hDbc = SQL_NULL_HDBC;
    c->hEnv = SQL_NULL_HENV;
    return fail(e == ER_GENERAL_ERROR ? ER_CONN_REJECTED_DS : e);
  }

  if (c->SessFlags.f_noautocommit)
    CheckConnErrors(c, "SQLSetConnectOption",
                    SQLSetConnectOption(c->hDbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF));
  if (req->readOnly)
    CheckConnErrors(c, "SQLSetConnectOption",
                    SQLSetConnectOption(c->hDbc, SQL_ACCESS_MODE, SQL_MODE_READ_ONLY));

  e = GetDriverCaps(c);
  if (e != ER_SUCCESS) {
    ReleaseDriverConnection(c);
    FlushErrorMsgQ(&c->pendingError);
    FreeConnectRecord(c);
    return e;
  }
  c->pServ = s;
  c->bDeferLongData = 0;
  c->readOnly = c->effReadOnly = req->readOnly ? 1 : 0;
  SessionClaimNew();
  {
    // The last server hold may have ended the server record meanwhile.
    vyr::MutexLock lock(ODBC_ServerLock());
    e = ODBC_ServerRec(hServer) == s ? HandleRegister(&conHandles, &c->hConnect, c) : ER_INVALID_ARGUMENT;
    if (e == ER_SUCCESS) SessionPublish(c->hConnect);
  }
  if (e != ER_SUCCESS) {
    ReleaseDriverConnection(c);
    FlushErrorMsgQ(&c->pendingError);
    SetVYRErrorMsg(&c->pendingError, e);
    return fail(e);
  }
  if (c->SessFlags.f_initSQL) ExecuteSQLstatementsFromFile(c, c->SessFlags.f_initSQL);
  FillTypeInfoCache(c, c->hConnect);
  *phConnect = c->hConnect;
  return ER_SUCCESS;
}

errcode_t ODBC_EndConnect(handle_t hConnect) {
  _Connect* c = ODBC_ConnectRec(hConnect);
  if (!c) return ER_INVALID_ARGUMENT;
  DestroyConnection(c, hConnect);
  return ER_SUCCESS;
}

errcode_t ODBC_Commit(handle_t hConnect) {
  _Connect* c = ODBC_ConnectRec(hConnect);
  if (!c) return ER_INVALID_ARGUMENT;
  return CheckConnErrors(c, "SQLTransact(COMMIT)", SQLTransact(c->hEnv, c->hDbc, SQL_COMMIT));
}

errcode_t ODBC_Rollback(handle_t hConnect) {
  _Connect* c = ODBC_ConnectRec(hConnect);
  if (!c) return ER_INVALID_ARGUMENT;
  return CheckConnErrors(c, "SQLTransact(ROLLBACK)", SQLTransact(c->hEnv, c->hDbc, SQL_ROLLBACK));
}

errcode_t ODBC_Cursor(handle_t hConnect, handle_t* phCursor) {
  _Connect* c = ODBC_ConnectRec(hConnect);
  if (!c || !phCursor) return ER_INVALID_ARGUMENT;
  *phCursor = 0;
  if (!agent_version_set) {
    SetVYRErrorMsg(&c->pendingError, ER_NEED_UPGRADE_BROKER);
    return ER_NEED_UPGRADE_BROKER;
  }
  _Cursor* pc = new (std::nothrow) _Cursor{};
  if (!pc) return Refuse(&c->pendingError, ER_NO_MEMORY);
  pc->pConnect = c;
  pc->hDbc = c->hDbc;
  pc->hEnv = c->hEnv;
  errcode_t e = CheckConnErrors(c, "SQLAllocStmt", SQLAllocStmt(c->hDbc, &pc->hStmt));
  if (e != ER_SUCCESS) {
    logit(LOG_ERR, nullptr, 0, "cannot allocate hStmt");
    delete pc;
    return e;
  }
  SQLULEN maxLen = 0;  // received at its full width, then narrowed
  SQLRETURN r = SQLGetStmtOption(pc->hStmt, SQL_MAX_LENGTH, &maxLen);
  if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
    CheckStmtErrors(pc, "SQLGetStmtOption", r);
    FlushErrorMsgQ(&pc->pendingError);
    maxLen = 0;
  }
  pc->maxDataLen = maxLen > 0xFFFFFFFFull ? 0xFFFFFFFFu : precision_t(maxLen);
  pc->maxrows = c->SessFlags.f_maxrows;
  e = HandleRegister(&crsHandles, phCursor, pc);
  if (e != ER_SUCCESS) {
    SQLFreeStmt(pc->hStmt, SQL_DROP);
    delete pc;
    // The handle limit, too, is answered with its text on the connection.
    return Refuse(&c->pendingError, e);
  }
  pc->hCursor = *phCursor;
  pc->st_sccl.hCursor = *phCursor;
  pc->st_sccl.hConnect = hConnect;
  if (c->bMultipleActiveStmtsEmul) pc->st_sccl.bMultipleActiveStmtsEmul = 1;
  return ER_SUCCESS;
}

errcode_t ODBC_EndCursor(handle_t hCursor) {
  _Cursor* pc = ODBC_CursorRec(hCursor);
  if (!pc) return ER_INVALID_ARGUMENT;
  DestroyCursor(pc, hCursor);
  return ER_SUCCESS;
}

void CloseCursor(_Cursor* pc) {
  pc->bRowCountSum = 0;
  pc->rowsParProcessed = 0;
  pc->rowsFetched = 0;
  pc->rowsProcessed = 0;
  pc->flags &= ~(CURSF_EXECUTED | CURSF_NO_MORE);
  if (pc->flags & CURSF_OPEN) {
    pc->bXFetchUsed = 0;
    CheckStmtErrors(pc, "SQLFreeStmt(CLOSE)", SQLFreeStmt(pc->hStmt, SQL_CLOSE));
    pc->flags &= ~(CURSF_OPEN | CURSF_CATALOG);
  }
}

errcode_t ODBC_Close(handle_t hCursor) {
  _Cursor* pc = ODBC_CursorRec(hCursor);
  if (!pc) return ER_INVALID_ARGUMENT;
  CloseCursor(pc);
  return ER_SUCCESS;
}

void UnPrepareCursor(_Cursor* pc) {
  CloseCursor(pc);
  pc->nextParRow = 0;
  pc->bWholeLongData = 0;  // a catalog result is read as ever
  pc->fetchProc = nullptr;
  pc->flags &= ~(CURSF_PREPARED | CURSF_DESCRIBED | CURSF_OUTPARAMS | CURSF_NEW_RESULT);
  pc->flags |= CURSF_REBIND;
  FreeColdesc(pc->pColdesc, pc->nColdesc);
  pc->pColdesc = nullptr;
  pc->nColdesc = 0;
  if (pc->rIntermBuffer) {
    for (uns16 i = 0; i < pc->nPardesc; i++) free(pc->rIntermBuffer[i]);
    free(pc->rIntermBuffer);
    pc->rIntermBuffer = nullptr;
  }
  FreeColdesc(pc->pPardesc, pc->nPardesc);
  pc->pPardesc = nullptr;
  pc->nPardesc = 0;
  pc->bParamsAnalysed = 0;
  pc->request.numInput = 0;
  if (pc->hStmt) CheckStmtErrors(pc, "SQLFreeStmt(RESET_PARAMS)", SQLFreeStmt(pc->hStmt, SQL_RESET_PARAMS));
  // A row limit was the statement's: the next one reads its whole result.
  if (pc->drvMaxRows && pc->hStmt) SQLSetStmtAttr(pc->hStmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)0, 0);
  pc->drvMaxRows = 0;
  Request_Done(&pc->request);
}

errcode_t ODBC_SetCursorName(handle_t hCursor, char* name) {
  _Cursor* pc = ODBC_CursorRec(hCursor);
  if (!pc) return ER_INVALID_ARGUMENT;
  if (!name) return ER_INVALID_ARGUMENT;
  if (pc->pConnect->unicode) {
    wchar_t* w = strdup_U8toW(name);
    if (!w) return ER_NO_MEMORY;
    errcode_t e = CheckStmtErrors(pc, "SQLSetCursorNameW",
                                  SQLSetCursorNameW(pc->hStmt, reinterpret_cast<SQLWCHAR*>(w), SQL_NTS));
    free(w);
    return e;
  }
  return CheckStmtErrors(pc, "SQLSetCursorName", SQLSetCursorName(pc->hStmt, (SQLCHAR*)name, SQL_NTS));
}

errcode_t ODBC_GetCursorName(handle_t hCursor, char* buf, uns16 size, uns16* pLen) {
  _Cursor* pc = ODBC_CursorRec(hCursor);
  if (!pc || !buf) return ER_INVALID_ARGUMENT;
  if (pc->pConnect->unicode) {
    std::wstring w(size_t(size) + 1, L'\0');
    SQLSMALLINT len = 0;
    SQLRETURN r = SQLGetCursorNameW(pc->hStmt, reinterpret_cast<SQLWCHAR*>(w.data()), size, &len);
    errcode_t e = CheckStmtErrors(pc, "SQLGetCursorNameW", r);
    if (e != ER_SUCCESS) return e;
    if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
      unsigned short out = 0;
      if (StrCopyOut_WtoU8(w.c_str(), buf, size, &out) != 0) return ER_DATA_TRUNCATED;
      if (pLen) *pLen = out;
    }
    return ER_SUCCESS;
  }
  SQLSMALLINT len = 0;
  errcode_t e = CheckStmtErrors(
      pc, "SQLGetCursorName",
      SQLGetCursorName(pc->hStmt, (SQLCHAR*)buf, SQLSMALLINT(size > 0x7FFF ? 0x7FFF : size), &len));
  if (e == ER_SUCCESS && pLen) *pLen = static_cast<uns16>(len < 0 ? 0 : len);
  return e;
}

namespace {

using Clock = std::chrono::steady_clock;

// What the agent gives its clients at termination: the calls under way to
// come back, then every connection to be rolled back and ended. The bound is
// one for all clients; after it the agent exits whatever a driver does.
constexpr auto kShutdownBudget = std::chrono::seconds(3);
// Of that, how long the calls under way get to end by themselves before they
// are cancelled, and how long the cancelled ones get before anything is
// rolled back.
constexpr auto kCallsOwnEnd = std::chrono::milliseconds(100);
constexpr auto kShutdownSettle = std::chrono::seconds(1);
// How often a cancel is sent again (it may reach a call before its driver
// call starts waiting).
constexpr auto kRecancel = std::chrono::milliseconds(200);
// Past the budget, for the last connection being ended.
constexpr auto kShutdownGrace = std::chrono::milliseconds(500);

// A round of cancels on a thread of its own, unless one is under way: a
// cancel may take a round trip to a busy database server, and the shutdown
// goes on meanwhile with the sessions that come free.
std::atomic<bool> g_cancelling{false};
void CancelInBackground() {
  if (g_cancelling.exchange(true)) return;
  auto round = [](void*) {
    SessionCancelAll();
    g_cancelling = false;
    return 0;
  };
  if (!VYR_thread_create(round, 0, nullptr)) round(nullptr);
}

// Ends every connection by `until`; how many stayed busy.
unsigned EndEveryConnection(Clock::time_point until) {
  // Most calls end by themselves at once; the rest are cancelled. They come
  // back before anything is rolled back: ending another connection first
  // could free the lock such a call waits on and let it run.
  const auto settle = std::min(until, Clock::now() + kShutdownSettle);
  if (!SessionsIdleBy(std::min(settle, Clock::now() + kCallsOwnEnd))) {
    do {
      CancelInBackground();
    } while (!SessionsIdleBy(std::min(settle, Clock::now() + kRecancel)) && Clock::now() < settle);
  }
  // A call that a driver could not cancel keeps its session; the others are
  // ended now (which may free the lock it waits on), and it is asked again.
  unsigned left = EndConnectionsOnce(nullptr, 0, 8);
  while (left > 0 && Clock::now() < until) {
    CancelInBackground();
    if (SessionsIdleBy(std::min(until, Clock::now() + kRecancel)))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a clean-up holds it
    left = EndConnectionsOnce(nullptr, 0, 8);
  }
  // A cancel still under way keeps a thread in a driver: the exit handlers
  // must not run under it, which the caller sees as a busy connection.
  while (g_cancelling && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return left + (g_cancelling ? 1 : 0);
}

struct ShutdownWork {
  vyr::Mutex mu;  // a leaf
  std::condition_variable_any cv;
  bool done GUARDED_BY(mu) = false;
  unsigned left GUARDED_BY(mu) = 0;
  Clock::time_point until;
};

int RunShutdownWork(void* arg) {
  auto* w = static_cast<std::shared_ptr<ShutdownWork>*>(arg);
  std::shared_ptr<ShutdownWork> work = std::move(*w);
  delete w;
  unsigned left = EndEveryConnection(work->until);
  vyr::MutexLock lock(work->mu);
  work->left = left;
  work->done = true;
  work->cv.notify_all();
  return 0;
}

}  // namespace

int ODBC_ShutdownProc(int /*sig*/) {
  // From here on no call starts; those under way are cancelled, every
  // connection is rolled back and ended, within one bound for all clients.
  SessionsStopAdmitting();
  auto work = std::make_shared<ShutdownWork>();
  work->until = Clock::now() + kShutdownBudget;
  // The driver calls run on a thread of their own, so that one that never
  // returns cannot hold up the exit; without a thread they run here.
  auto* arg = new std::shared_ptr<ShutdownWork>(work);
  if (!VYR_thread_create(RunShutdownWork, 0, arg)) RunShutdownWork(arg);
  vyr::MutexLock lock(work->mu);
  const bool done = vyr::AwaitLockedFor(work->cv, work->mu, work->until + kShutdownGrace - Clock::now(),
                                        [&]() REQUIRES(work->mu) { return work->done; });
  unsigned left = done ? work->left : 1;
  g_shutdownLeft = left;
  if (!done)
    logit(LOG_ERR, nullptr, 0, "shutdown: connections still being ended");
  else if (left > 0)
    logit(LOG_ERR, nullptr, 0, "shutdown: %u connections still busy", left);
  return 0;
}

unsigned ODBC_ShutdownLeft() { return g_shutdownLeft; }
