// Agent error codes, the error table, diagnostic queues and the mapping of the
// driver manager's return codes. Used by the backend, the service procedures and
// the cursor engine: every operation answers an errcode_t and leaves the texts
// behind a failure queued on the handle until the client asks for them.
#pragma once

#include <cstdint>

#include "model/errcode.h"
#include "model/types.h"

struct errxlat {
  char sqlstate[5];  // no terminating NUL
  errcode_t code;
  const char* desc;  // English text; passed through the message catalogue
};

extern const errxlat errorxlat[__LAST_ERROR__];

enum { ERRMSG_BUFLEN = 2048 };

struct ErrorMsg {
  ErrorMsg* pNextMsg;
  sgn32 nativeError;
  char msgBuf[ERRMSG_BUFLEN];
  char* szSQLSTATE;
};

struct ErrorQ {
  int bNoFlush;  // 0: the next message replaces the queue; 1: it is appended
  ErrorMsg* pFirstMsg;
  int bSrvrMsgRcvd;
};

struct _Connect;
struct _Cursor;

void QErrorMsg(ErrorQ* q, ErrorMsg* msg);
void FlushErrorMsgQ(ErrorQ* q);
// Moves every message (and the flags) of from onto to, whose queue is emptied first.
void MoveErrorMsgQ(ErrorQ* to, ErrorQ* from);
int CountErrorMsgQ(const ErrorQ* q);
void SetVYRErrorMsg(ErrorQ* q, errcode_t code);
// A refusal the agent answers: queues the code's own text on q and returns the code.
errcode_t Refuse(ErrorQ* q, errcode_t code);
// The queue as it stands before a call, so that a refusal the call answers
// without a text of its own gets the code's text (RefuseUnqueued).
struct ErrorQMark {
  const ErrorMsg* first = nullptr;
  const ErrorMsg* last = nullptr;
  int count = 0;
};
ErrorQMark MarkErrorMsgQ(const ErrorQ* q);
// Queues the text of `code` on q when it is a refusal and q is as `mark`
// found it; returns the code.
errcode_t RefuseUnqueued(ErrorQ* q, const ErrorQMark& mark, errcode_t code);
ErrorMsg* ErrMsgCreate(errcode_t code);
ErrorMsg* DBErrMsgCreate(const char* text, sgn32 nativeError, const char* sqlstate);

// Looks a 5-character SQLSTATE up in rows 1 to 183; 0 when absent.
errcode_t ErrorFromSQLState(const char* sqlstate);

errcode_t CheckConnErrors(_Connect* pConn, const char* func, int rc);
errcode_t CheckStmtErrors(_Cursor* pCurs, const char* func, int rc);
// A fetch cut a value to fit its cell: queues the statement's diagnostics (the
// driver's "data truncated" warning) on the cursor in place of what it held, or
// the agent's own 01004 when the driver gave none.
void QueueTruncationWarning(_Cursor* pCurs);

struct ErrInfo;
errcode_t ODBC_ErrInfo(handle_t h, ErrInfo* pInfo);

// A failed connect's diagnostics, kept with the call that made it. While one
// is alive on a thread, a connect that fails there leaves its texts here
// instead of on the server record, which every client shares, so the call's
// reply carries exactly its own texts. Without one (a connection the agent
// opens for itself), they go to the server's queue.
class ConnectFailureTexts {
 public:
  ConnectFailureTexts();
  ~ConnectFailureTexts();
  ConnectFailureTexts(const ConnectFailureTexts&) = delete;
  ConnectFailureTexts& operator=(const ConnectFailureTexts&) = delete;
  // Hands the texts out as errInfo does: at most ERRINFO_MAX_MESSAGES a call,
  // none once all are out.
  errcode_t Take(ErrInfo* pInfo);

 private:
  ErrorQ q_{};
  ConnectFailureTexts* outer_;
  friend ErrorQ* ConnectFailureQueue();
};

// The queue of this thread's innermost ConnectFailureTexts; null without one.
ErrorQ* ConnectFailureQueue();
