// The trace records of an entry point: its writer is called with the entry's own arguments,
// once before the call (leaving flag 0) and once after it (leaving flag 1, the result as a
// 16-bit return code), each under the global lock and only while tracing is on. The exit
// record follows only the call's own entry record: a call during which tracing started
// (another thread's switch, a data source's Trace key, SQL_OPT_TRACE) leaves no half record.
// With tracing off an entry pays one test of the flag; the three connects' entries also take the
// global lock at every call, to settle a trace the first environment left undecided (connects are
// rare beside the calls they serve). The flag is read without the lock while another thread may
// switch tracing, hence atomic; a relaxed load is a plain load, and a stale answer only costs the
// records of a call that overlapped the switch, as an answer read a moment earlier would.
#pragma once

#include "dm/dm_internal.h"
#include "dmtrace/writers.h"

// Writes one record while tracing is on; whether it did.
template <typename Writer, typename... Args>
inline bool _zolandm_trace_record(Writer writer, int leaving, SQLRETURN rc, Args... args) {
  zolandm_global_guard guard;
  // Read again under the lock: a call may just have switched tracing off.
  if (!_zolandm_trace_on()) return false;
  writer(leaving, static_cast<SQLSMALLINT>(rc), args...);
  return true;
}

template <typename Body, typename Writer, typename... Args>
inline SQLRETURN _zolandm_traced(Body body, Writer writer, Args... args) {
  const bool entered =
      __builtin_expect(_zolandm_trace_on(), 0) && _zolandm_trace_record(writer, 0, 0, args...);
  SQLRETURN rc = body(args...);
  if (__builtin_expect(entered, 0) && _zolandm_trace_on()) _zolandm_trace_record(writer, 1, rc, args...);
  return rc;
}

// The connects' entries: a connect decides the trace that the first environment left undecided
// before its entry record, so that the connect that starts the trace has both its records.
template <typename Body, typename Writer, typename... Args>
inline SQLRETURN _zolandm_traced_connect(Body body, Writer writer, Args... args) {
  _zolandm_trace_settle_at_connect();
  return _zolandm_traced(body, writer, args...);
}

// Both records after the call, for the entries that make the environment tracing starts with.
template <typename Writer, typename... Args>
inline SQLRETURN _zolandm_traced_after(SQLRETURN rc, Writer writer, Args... args) {
  if (__builtin_expect(_zolandm_trace_on(), 0)) {
    _zolandm_trace_record(writer, 0, rc, args...);
    _zolandm_trace_record(writer, 1, rc, args...);
  }
  return rc;
}
