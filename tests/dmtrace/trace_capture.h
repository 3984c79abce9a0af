// Helpers of the tracing tests: a fixed clock, a trace written into a temporary stream and
// read back, and the normalising of what differs from run to run (thread ids, pointers).
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "dmtrace/trace.h"

namespace trace_test {

// The tests stand in for the entry points, which write the trace with the manager's global lock
// held (the output checks it): held for the object's life unless this thread holds it already.
class GlobalLockHeld {
 public:
  GlobalLockHeld() : take_(!pthread_equal(_zolandm_global_owner.load(), pthread_self())) {
    if (!take_) return;
    pthread_mutex_lock(&_zolandm_global_lock);
    _zolandm_global_owner = pthread_self();
  }
  ~GlobalLockHeld() {
    if (!take_) return;
    _zolandm_global_owner = pthread_t();
    pthread_mutex_unlock(&_zolandm_global_lock);
  }
  GlobalLockHeld(const GlobalLockHeld&) = delete;
  GlobalLockHeld& operator=(const GlobalLockHeld&) = delete;

 private:
  const bool take_;
};

// The clock the tests put in place of gettimeofday: 2026-12-11 00:00:00 UTC plus `offset`.
inline struct timeval fixed_now = {1796947200, 0};
inline void fixed_clock(struct timeval* now) { *now = fixed_now; }

inline std::string pointer_text(const void* p) {
  char text[32];
  snprintf(text, sizeof text, "%p", p);
  return text;
}

// Where the thread id of a record header ("<app, 15 columns> <hex> ENTER|EXIT") ends in
// `line`, or npos when the line is no header.
inline size_t header_id_end(const std::string& line) {
  size_t hex_end = line.find(' ', 16);
  if (line.size() > 16 && line[15] == ' ' && hex_end != std::string::npos && hex_end >= 24 &&
      line.find_first_not_of("0123456789ABCDEF", 16) == hex_end &&
      (line.compare(hex_end, 7, " ENTER ") == 0 || line.compare(hex_end, 7, " EXIT  ") == 0)) {
    return hex_end;
  }
  return std::string::npos;
}

// Replaces the thread id of every record header by "TID".
inline std::string normalise(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    size_t hex_end = header_id_end(line);
    if (hex_end != std::string::npos) line = line.substr(0, 16) + "TID" + line.substr(hex_end);
    out += line;
    start = end;
  }
  return out;
}

// The records of a trace that are not half of a whole call, "" when there are none: on each
// thread an ENTER is followed by the EXIT of the same call, and an EXIT follows its ENTER.
// With `open_end` a thread's last record may be an ENTER: the call that stopped the trace, or
// one that was inside while another thread stopped it.
inline std::string unpaired_records(const std::string& text, bool open_end) {
  std::map<std::string, std::string> inside;  // thread id -> the call it entered
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t hex_end = header_id_end(line);
    if (hex_end == std::string::npos) continue;
    std::string thread = line.substr(16, hex_end - 16);
    std::string call = line.substr(hex_end + 7);
    std::string& entered = inside[thread];
    if (line.compare(hex_end, 7, " ENTER ") == 0) {
      if (!entered.empty()) out += thread + " ENTER " + entered + " without its exit; ";
      entered = call;
    } else {
      call = call.substr(0, call.find(" with return code "));
      if (entered != call) out += thread + " EXIT  " + call + " without its entry; ";
      entered.clear();
    }
  }
  if (!open_end) {
    for (const auto& [thread, entered] : inside)
      if (!entered.empty()) out += thread + " ENTER " + entered + " without its exit; ";
  }
  return out;
}

// What `write` puts into the trace, with tracing on and an open stream but no banner.
inline std::string capture(const std::function<void()>& write) {
  FILE* stream = tmpfile();
  if (stream == nullptr) return "<no temporary file>";
  GlobalLockHeld held;
  _zolandm_trace_stream = stream;
  _zolandm_trace_own_file = 1;
  _zolandm_trace_enabled = 1;
  write();
  std::string text;
  if (_zolandm_trace_stream == stream) {
    fflush(stream);
    rewind(stream);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stream)) > 0) text.append(buf, n);
    fclose(stream);
  }
  _zolandm_trace_stream = nullptr;
  _zolandm_trace_own_file = 0;
  _zolandm_trace_enabled = 0;
  return text;
}

// One text dump row holding `text` (at most 40 columns, padded with blanks).
inline std::string row(const std::string& text) {
  std::string padded = text;
  if (padded.size() < 40) padded.append(40 - padded.size(), ' ');
  return "\t\t\t\t  | " + padded + " |\n";
}

}  // namespace trace_test
