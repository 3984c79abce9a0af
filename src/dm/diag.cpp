// Diagnostic lists: push, free, table lookup, message layout, the lists' leaf mutex and
// the allocation functions (with their fault-injection hook) used for the manager's records.

#include "dm/diag.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "thread_annotations.h"

namespace {

std::atomic<int> fail_countdown{0};

// Each call takes one step off a positive countdown and returns true only for the call that takes
// it from 1 to 0. With n=3, the third allocation fails and later ones succeed. A failed
// compare_exchange_weak reloads n, so concurrent callers each consume exactly one step.
bool should_fail() {
  int n = fail_countdown.load(std::memory_order_relaxed);
  while (n > 0) {
    if (fail_countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
  }
  return false;
}

const zolandm_sqlstate* find_row(int code) {
  // The scan stops at the terminator row, whose code is ZOLANDM_SQLSTATE_ROWS, so the table must
  // end with that row.
  for (const zolandm_sqlstate* row = _zolandm_sqlstate_table; row->code != ZOLANDM_SQLSTATE_ROWS; ++row) {
    if (row->code == code) return row;
  }
  return nullptr;
}

}  // namespace

vyr::Mutex _zolandm_diag_mutex;  // a leaf

// A negative n is clamped to 0, which switches injection off.
void _zolandm_fail_alloc_after(int n) { fail_countdown.store(n < 0 ? 0 : n); }

void* _zolandm_malloc(size_t size) { return should_fail() ? nullptr : std::malloc(size); }

void* _zolandm_calloc(size_t count, size_t size) {
  return should_fail() ? nullptr : std::calloc(count, size);
}

char* _zolandm_strdup(const char* s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s) + 1;
  // The copy goes through the hook, so message copies can be made to fail too.
  char* copy = static_cast<char*>(_zolandm_malloc(n));
  if (copy != nullptr) std::memcpy(copy, s, n);
  return copy;
}

zolandm_err* _zolandm_err_push(zolandm_err* list, int code, const char* message) {
  char* copy = nullptr;
  // If the message copy fails, nothing is pushed and the caller's list comes back unchanged.
  if (message != nullptr) {
    copy = _zolandm_strdup(message);
    if (copy == nullptr) return list;
  }
  // Head index 63 means 64 records. The head is reused in place, keeping its index and next, and
  // its old message is freed.
  if (list != nullptr && list->index >= 63) {
    std::free(list->message);
    list->code = code;
    list->message = copy;
    return list;
  }
  auto* rec = static_cast<zolandm_err*>(_zolandm_malloc(sizeof(zolandm_err)));
  if (rec == nullptr) {
    std::free(copy);
    return list;
  }
  rec->code = code;
  // Indexes count from the oldest record: the new head gets the head's index plus one, and the
  // first record gets 0.
  rec->index = list != nullptr ? list->index + 1 : 0;
  rec->message = copy;
  rec->next = list;
  return rec;
}

void _zolandm_err_free_all(zolandm_err* list) {
  while (list != nullptr) {
    zolandm_err* next = list->next;
    std::free(list->message);
    std::free(list);
    list = next;
  }
}

const char* _zolandm_sqlstate_of(int code) {
  // Code 74 (S1009) is looked up under the HY009 row.
  const zolandm_sqlstate* row = find_row(code == ZOLANDM_E_S1009 ? ZOLANDM_E_HY009 : code);
  return row != nullptr ? row->sqlstate : nullptr;
}

const char* _zolandm_text_of(int code) {
  const zolandm_sqlstate* row = find_row(code);
  return row != nullptr ? row->text : nullptr;
}

int _zolandm_format_message(const zolandm_err* rec, char* buf, size_t size) {
  if (size == 0) return 0;
  std::memset(buf, 0, size);
  const char* text = rec->message != nullptr ? rec->message : _zolandm_text_of(rec->code);
  int n = std::snprintf(buf, size, "%s%s", ZOLANDM_MSG_PREFIX, text != nullptr ? text : "");
  if (n < 0) return 0;
  // snprintf returns the untruncated length, so the result is clamped to what was stored: size 10
  // with 30 characters of output returns 9.
  return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}
