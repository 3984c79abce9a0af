// Handle tables: a growable array of slots; a handle is the table's magic in the
// upper 16 bits and a value in the lower 16 that names a slot. Values are
// issued in turn, so a freed one comes back only after every other value was
// issued since: a client that still holds the handle of a record the agent
// ended (its TCP stream dropped, the last server hold ended) finds no record,
// never another client's new one.
#include "model/handle_table.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

namespace {
constexpr uns16 kGrowBy = 5;
constexpr uns16 kMaxBeforeGrow = 65530;  // 65530 + 5 = 65535 slots at most
constexpr unsigned kValues = 65535;      // handle values 0 to 65534, as many as slots
constexpr uns16 kNoSlot = 0xFFFF;

using Host = std::array<uns8, 16>;
// Records per host in one table (only those made by a client's call).
using HostCounts = std::map<Host, uns32>;

// The caller of the call this thread serves: each TCP stream's thread serves
// its own client.
thread_local HandleCaller current_caller;
thread_local bool have_caller = false;

Host host_of(const HandleCaller& c) {
  Host h;
  std::memcpy(h.data(), c.host, h.size());
  return h;
}

bool same_host(const HandleCaller& a, const HandleCaller& b) {
  return std::memcmp(a.host, b.host, sizeof a.host) == 0;
}

HostCounts* counts(HandleArray* me) REQUIRES(me->spinLock) {
  if (!me->perHost) me->perHost = new (std::nothrow) HostCounts();
  return static_cast<HostCounts*>(me->perHost);
}

// Frees what the table owns besides its record (which it does not own). No
// other thread uses the table by now: the lock is taken for the analysis.
void release_table(HandleArray* me) {
  HandleLock(me);
  for (unsigned i = 0; me->handleArray && i < me->numAllocated; i++) std::free(me->handleArray[i].more);
  std::free(me->handleArray);
  std::free(me->slotOf);
  delete static_cast<HostCounts*>(me->perHost);
  HandleUnLock(me);
  if (me->enableLocking) pthread_mutex_destroy(&me->spinLock);
  std::memset(me, 0, sizeof *me);
}

HandleItem* item_of(const HandleArray* me, handle_t handle) REQUIRES(me->spinLock) {
  if (!me || !me->handleArray || !me->slotOf) return nullptr;
  unsigned value = handle & 0xFFFF;
  if (value >= kValues) return nullptr;
  unsigned slot = me->slotOf[value];
  if (slot < me->numAllocated && me->handleArray[slot].version != 0 &&
      me->handleArray[slot].version == (handle >> 16) && me->handleArray[slot].value == value)
    return &me->handleArray[slot];
  return nullptr;
}

handle_t handle_of(const HandleArray* me, const HandleItem& it) {
  return (me->magicToCheck << 16) | it.value;
}

// The current caller's host holds the record (any record answers outside calls).
bool caller_may_use(const HandleItem& it) {
  if (!have_caller || !it.owned) return true;
  if (it.hold.count > 0 && same_host(it.hold.by, current_caller)) return true;
  for (uns32 i = 0; i < it.nMore; i++)
    if (it.more[i].count > 0 && same_host(it.more[i].by, current_caller)) return true;
  return false;
}
}  // namespace

void HandleSetCaller(const HandleCaller* caller) {
  have_caller = caller != nullptr;
  if (caller) current_caller = *caller;
}

const HandleCaller* HandleCurrentCaller(void) { return have_caller ? &current_caller : nullptr; }

errcode_t HandleInit(HandleArray* me, uns32 magicToCheck) {
  release_table(me);
  // Calls of several clients run at once: every table locks.
  HandleSpinlocking(me);
  HandleLock(me);
  me->handleArray = static_cast<HandleItem*>(std::calloc(kGrowBy, sizeof(HandleItem)));
  me->slotOf = static_cast<uns16*>(std::malloc(kValues * sizeof(uns16)));
  errcode_t rc = ER_SUCCESS;
  if (!me->handleArray || !me->slotOf) {
    std::free(me->handleArray);
    std::free(me->slotOf);
    me->handleArray = nullptr;
    me->slotOf = nullptr;
    rc = ER_NO_MEMORY;
  } else {
    std::fill(me->slotOf, me->slotOf + kValues, kNoSlot);
    me->numAllocated = kGrowBy;
    me->numFree = kGrowBy;
    me->capacity = kGrowBy;
    me->magicToCheck = (magicToCheck & 0xFFFF) ? (magicToCheck & 0xFFFF) : 0xFFFFFFFFu;
  }
  HandleUnLock(me);
  return rc;
}

void HandleDone(HandleArray* me) {
  if (!me) return;
  release_table(me);
}

errcode_t HandleSpinlocking(HandleArray* me) {
  if (!me->enableLocking) pthread_mutex_init(&me->spinLock, nullptr);
  me->enableLocking = 1;
  return ER_SUCCESS;
}

// Conditional, which the analysis cannot follow.
void HandleLock(HandleArray* me) NO_THREAD_SAFETY_ANALYSIS {
  if (me && me->enableLocking) vyr::PthreadLock(me->spinLock);
}

void HandleUnLock(HandleArray* me) NO_THREAD_SAFETY_ANALYSIS {
  if (me && me->enableLocking) vyr::PthreadUnlock(me->spinLock);
}

errcode_t HandleRegister(HandleArray* me, handle_t* pHandle, void* datum) {
  *pHandle = 0;
  if (!me) return ER_GENERAL_ERROR;
  HandleLock(me);
  if (!me->slotOf) {
    HandleUnLock(me);
    return ER_GENERAL_ERROR;
  }
  HostCounts* perHost = nullptr;
  if (have_caller) {
    // One host never locks the others out of a table.
    perHost = counts(me);
    if (!perHost) {
      HandleUnLock(me);
      return ER_NO_MEMORY;
    }
    auto found = perHost->find(host_of(current_caller));
    if (found != perHost->end() && found->second >= HANDLE_MAX_PER_HOST) {
      HandleUnLock(me);
      return ER_HANDLE_OVERFLOW;
    }
  }
  unsigned slot = me->numAllocated;
  if (me->numFree > 0) {
    slot = me->firstFree;
    while (slot < me->numAllocated && me->handleArray[slot].version != 0) ++slot;
  }
  if (slot >= me->numAllocated) {
    if (me->numAllocated > kMaxBeforeGrow) {
      HandleUnLock(me);
      return ER_HANDLE_OVERFLOW;
    }
    unsigned n = me->numAllocated + kGrowBy;
    if (n > me->capacity) {
      // The array doubles underneath, so a full table costs a few reallocations
      // instead of one per five handles; slots past numAllocated stay zeroed.
      unsigned cap = me->capacity * 2u;
      if (cap < n) cap = n;
      if (cap > 65535u) cap = 65535u;
      HandleItem* grown = static_cast<HandleItem*>(std::realloc(me->handleArray, cap * sizeof(HandleItem)));
      if (!grown) {
        HandleUnLock(me);
        return ER_NO_MEMORY;
      }
      std::memset(grown + me->capacity, 0, (cap - me->capacity) * sizeof(HandleItem));
      me->handleArray = grown;
      me->capacity = cap;
    }
    slot = me->numAllocated;
    me->numAllocated = static_cast<uns16>(n);
    me->numFree = kGrowBy;
  }
  // The next value not in use; fewer records than values are in use here.
  unsigned value = me->nextValue;
  while (me->slotOf[value] != kNoSlot) value = (value + 1) % kValues;
  me->slotOf[value] = static_cast<uns16>(slot);
  me->nextValue = static_cast<uns16>((value + 1) % kValues);
  HandleItem& it = me->handleArray[slot];
  it.value = static_cast<uns16>(value);
  *pHandle = handle_of(me, it);
  it.version = static_cast<uns16>(me->magicToCheck & 0xFFFF);
  it.datum = datum;
  it.more = nullptr;
  it.nMore = 0;
  it.owned = have_caller ? 1 : 0;
  it.hold = HandleHolder{};
  if (have_caller) {
    it.hold = HandleHolder{current_caller, 1};
    (*perHost)[host_of(current_caller)]++;
  }
  me->numFree--;
  me->firstFree = static_cast<uns16>(slot + 1);
  HandleUnLock(me);
  return ER_SUCCESS;
}

void* HandleValidate(HandleArray* me, handle_t handle) {
  if (!me) return nullptr;
  HandleLock(me);
  void* datum = nullptr;
  HandleItem* it = item_of(me, handle);
  if (it && caller_may_use(*it)) datum = it->datum;
  HandleUnLock(me);
  return datum;
}

void HandleUnregister(HandleArray* me, handle_t handle) {
  if (!me) return;
  HandleLock(me);
  // A forged handle with a zero upper half must not "free" a free slot again.
  if (HandleItem* found = item_of(me, handle)) {
    HandleItem& it = *found;
    unsigned slot = static_cast<unsigned>(found - me->handleArray);
    me->slotOf[it.value] = kNoSlot;
    if (it.owned && me->perHost) {
      HostCounts* perHost = static_cast<HostCounts*>(me->perHost);
      auto found = perHost->find(host_of(it.hold.by));
      if (found != perHost->end() && --found->second == 0) perHost->erase(found);
    }
    std::free(it.more);
    it = HandleItem{};
    me->numFree++;
    if (slot < me->firstFree) me->firstFree = static_cast<uns16>(slot);
  }
  HandleUnLock(me);
}

errcode_t HandleHold(HandleArray* me, handle_t handle) {
  HandleLock(me);
  HandleItem* it = item_of(me, handle);
  errcode_t rc = ER_SUCCESS;
  if (!it) {
    rc = ER_INVALID_ARGUMENT;
  } else if (have_caller && it->owned) {
    auto mine = [](const HandleHolder& h) {
      return same_host(h.by, current_caller) && h.by.origin == current_caller.origin;
    };
    HandleHolder* h = mine(it->hold) ? &it->hold : nullptr;
    for (uns32 i = 0; !h && i < it->nMore; i++)
      if (mine(it->more[i])) h = &it->more[i];
    if (h) {
      h->count++;
    } else {
      auto* grown =
          static_cast<HandleHolder*>(std::realloc(it->more, (it->nMore + 1) * sizeof(HandleHolder)));
      if (!grown) {
        rc = ER_NO_MEMORY;
      } else {
        it->more = grown;
        it->more[it->nMore++] = HandleHolder{current_caller, 1};
      }
    }
  }
  HandleUnLock(me);
  return rc;
}

errcode_t HandleRelease(HandleArray* me, handle_t handle) {
  HandleLock(me);
  HandleItem* it = item_of(me, handle);
  errcode_t rc = ER_SUCCESS;
  if (!it || !caller_may_use(*it)) {
    rc = ER_INVALID_ARGUMENT;
  } else if (have_caller && it->owned) {
    // A hold of this host from the caller's own TCP stream goes first.
    HandleHolder* pick = nullptr;
    auto consider = [&pick](HandleHolder& h) {
      if (h.count == 0 || !same_host(h.by, current_caller)) return;
      if (!pick || (h.by.origin == current_caller.origin && pick->by.origin != current_caller.origin))
        pick = &h;
    };
    consider(it->hold);
    for (uns32 i = 0; i < it->nMore; i++) consider(it->more[i]);
    pick->count--;  // caller_may_use found one
  }
  HandleUnLock(me);
  return rc;
}

uns32 HandleHoldsFrom(HandleArray* me, handle_t handle, uint64_t origin) {
  if (!me || origin == 0) return 0;
  HandleLock(me);
  const HandleItem* it = item_of(me, handle);
  uns32 n = 0;
  if (it && it->owned) {
    n = it->hold.by.origin == origin ? it->hold.count : 0;
    for (uns32 i = 0; i < it->nMore; i++)
      if (it->more[i].by.origin == origin) n += it->more[i].count;
  }
  HandleUnLock(me);
  return n;
}

unsigned HandleListFrom(HandleArray* me, uint64_t origin, handle_t* out, unsigned max) {
  unsigned n = 0;
  if (!me || origin == 0) return 0;
  HandleLock(me);
  for (unsigned slot = 0; me->handleArray && slot < me->numAllocated; slot++) {
    const HandleItem& it = me->handleArray[slot];
    if (it.version == 0 || !it.owned || it.hold.by.origin != origin) continue;
    if (n < max) out[n] = handle_of(me, it);
    n++;
  }
  HandleUnLock(me);
  return n;
}

unsigned HandleCollect(HandleArray* me, int (*keep)(void* datum, void* ctx), void* ctx, handle_t* out,
                       unsigned max) {
  unsigned n = 0;
  if (!me) return 0;
  HandleLock(me);
  for (unsigned slot = 0; me->handleArray && slot < me->numAllocated; slot++) {
    const HandleItem& it = me->handleArray[slot];
    if (it.version == 0 || (keep && !keep(it.datum, ctx))) continue;
    if (n < max) out[n] = handle_of(me, it);
    n++;
  }
  HandleUnLock(me);
  return n;
}

int HandleVisit(HandleArray* me, handle_t handle, int (*fn)(void* datum, void* ctx), void* ctx) {
  if (!me) return 0;
  HandleLock(me);
  HandleItem* it = item_of(me, handle);
  int r = it && caller_may_use(*it) ? fn(it->datum, ctx) : 0;
  HandleUnLock(me);
  return r;
}
