// Parsed initialisation files kept between reads, and lookup sequences.
//
// A connect reads odbc.ini and odbcinst.ini dozens of times (the manager's keys, then the
// driver's): reads share one parsed copy per path. A copy is trusted while its file's status
// is the one it was read under (size, modification and change times, inode, device): every
// write sets the change time and nothing can put it back, so a rewrite is seen even when its
// modification time was restored. Copies are never changed: a newer text replaces a copy in
// the table, and each read keeps the copy it took alive while it uses it.
//
// A lookup sequence is the reads of one connect on one thread. Within it each file is checked
// once, and the copy (or the absence) found then is what every later read of the sequence
// sees, the driver's own reads during its connect included: one connect reads one version of
// each file. A read that cannot keep what it found for the sequence (no memory) fails, so that
// no later read of the sequence can meet a file that changed or went.
//
// File times come from a coarse clock: a change made while that clock still shows the time of
// the file's last change gets the same change time. A copy read before the clock moved past
// that time therefore proves nothing and is read again at its next check, until a read comes
// late enough. File systems that stamp whole seconds get two seconds.
#include "odbcconfig/config_internal.h"
#include "odbcconfig/installer.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

// Ordered in config_internal.h, on its first declaration.
vyr::Mutex odbcconfig::gMutex;

namespace {

using odbcconfig::gMutex;
using odbcconfig::IniCopy;
using odbcconfig::IniText;

struct CachedFile {
  std::string path;
  IniText text;
  timespec readAt;  // the coarse clock before the text was read
  uint64_t lastUse;
};

timespec coarse_now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME_COARSE, &t);
  return t;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// True when a change after the read could have the copy's change time.
bool racy(const CachedFile& f) {
  const zolandm_config* c = f.text->config();
  if (c->ctimeNsec == 0 && c->mtimeNsec == 0) return f.readAt.tv_sec < c->ctime + 2;
  return !before(timespec{c->ctime, c->ctimeNsec}, f.readAt);
}

// A handful of paths: the two scopes' odbc.ini and odbcinst.ini and the file
// data sources in use. The least recently used copy goes beyond that.
constexpr size_t kMaxFiles = 16;

std::vector<CachedFile> gFiles GUARDED_BY(gMutex);
uint64_t gUses GUARDED_BY(gMutex) = 0;
std::atomic<uint64_t> gSequences{0};

// The calling thread's open sequence (0: none) and its nesting depth.
thread_local uint64_t tSequence = 0;
thread_local int tDepth = 0;

// What the sequence found of each file it read: a copy, or none when the file is not there.
// Made by the sequence's first read and gone with the sequence: a thread-local object with a
// destructor would have it registered at the thread's first read, under the installer lock,
// taking the dynamic loader's lock, which a driver's initialisation holds while it calls the
// installer functions.
struct Pinned {
  std::string path;
  IniText text;
};
using PinList = std::vector<Pinned>;
thread_local PinList* tPinned = nullptr;

// Where odbc.ini and odbcinst.ini were found in the sequence, per scope.
struct Located {
  uint64_t sequence = 0;
  bool found = false;
  bool system = false;  // the system's file, as locate_ini_file tells
  int error = 0;        // why a file there could not be located, as locate_ini_file tells
  char path[1024];
};
thread_local Located tLocated[2][2];  // [scope][which]

bool not_there(int error) { return error == ENOENT || error == ENOTDIR; }

// Keeps the first reason a file that is there could not be read.
void note_failure(int reason, int* error) {
  if (!not_there(reason) && error && *error == 0) *error = reason;
}

CachedFile* find(const char* path) REQUIRES(gMutex) {
  for (CachedFile& f : gFiles)
    if (f.path == path) return &f;
  return nullptr;
}

void drop(const char* path) REQUIRES(gMutex) {
  for (size_t i = 0; i < gFiles.size(); ++i)
    if (gFiles[i].path == path) {
      gFiles.erase(gFiles.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void keep(const char* path, const IniText& text, timespec readAt) REQUIRES(gMutex) {
  if (CachedFile* f = find(path)) {
    f->text = text;
    f->readAt = readAt;
    f->lastUse = ++gUses;
    return;
  }
  if (gFiles.size() >= kMaxFiles) {
    size_t oldest = 0;
    for (size_t i = 1; i < gFiles.size(); ++i)
      if (gFiles[i].lastUse < gFiles[oldest].lastUse) oldest = i;
    gFiles.erase(gFiles.begin() + static_cast<std::ptrdiff_t>(oldest));
  }
  gFiles.push_back(CachedFile{path, text, readAt, ++gUses});
}

// The file's current text: the kept copy while its status holds, else read anew. Null with
// *failed set when the file is there but cannot be read, null alone when it is not there.
IniText current_text(const char* path, int* failed) {
  struct stat st;
  if (odbcconfig::file_status(path, &st) != 0) {
    *failed = errno;
    if (not_there(errno)) {
      vyr::MutexLock lock(gMutex);
      drop(path);
    }
    return nullptr;
  }
  {
    vyr::MutexLock lock(gMutex);
    CachedFile* f = find(path);
    if (f && odbcconfig::same_status(f->text->config(), st) && !racy(*f)) {
      f->lastUse = ++gUses;
      return f->text;
    }
  }
  // Read outside the lock: other files' readers need not wait for this one.
  timespec readAt = coarse_now();
  zolandm_config* config = odbcconfig::read_new(path);
  if (!config) {
    *failed = errno;
    return nullptr;
  }
  IniText text;
  try {
    text = std::make_shared<const IniCopy>(config);
  } catch (const std::bad_alloc&) {
    _zolandm_cfg_free(config);
    *failed = ENOMEM;
    return nullptr;
  }
  try {
    vyr::MutexLock lock(gMutex);
    keep(path, text, readAt);
  } catch (const std::bad_alloc&) {
    // Not kept: this read still has its copy.
  }
  return text;
}

}  // namespace

namespace odbcconfig {

IniText read_ini(const char* path, int* error, bool system) {
  if (!path) return nullptr;
  if (tSequence != 0 && tPinned)
    for (const Pinned& p : *tPinned)
      if (p.path == path) return p.text;
  int failed = 0;
  IniText text = current_text(path, &failed);
  // A system file the caller may not read counts as not there, and is pinned so.
  bool unreadable = failed != 0 && !not_there(failed) && !(system && (failed == EACCES || failed == EPERM));
  if (unreadable) {
    note_failure(failed, error);
    return nullptr;
  }
  if (tSequence != 0) {
    try {
      if (!tPinned) tPinned = new PinList;
      tPinned->push_back(Pinned{path, text});
    } catch (const std::bad_alloc&) {
      // Unpinned, a later read of the sequence could see another version: this one fails.
      note_failure(ENOMEM, error);
    }
  }
  return text;
}

void forget_cached_file(const char* path) {
  if (!path) return;
  for (size_t i = 0; tPinned && i < tPinned->size(); ++i)
    if ((*tPinned)[i].path == path) {
      tPinned->erase(tPinned->begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  vyr::MutexLock lock(gMutex);
  drop(path);
}

const char* locate_for_read(int which, char* buffer, size_t size, int* error, bool* system) {
  int scope = _zolandm_config_scope ? 1 : 0;
  Located& memo = tLocated[scope][which == ZOLANDM_ODBCINST_INI ? 1 : 0];
  if (tSequence != 0 && memo.sequence == tSequence) {
    if (error && *error == 0) *error = memo.error;
    if (system) *system = memo.system;
    if (!memo.found || std::strlen(memo.path) >= size) return nullptr;
    std::memcpy(buffer, memo.path, std::strlen(memo.path) + 1);
    return buffer;
  }
  int failed = 0;
  bool in_system = false;
  const char* path = locate_ini_file(buffer, size, which, 0, &failed, &in_system);
  note_failure(failed, error);
  if (system) *system = in_system;
  if (tSequence != 0) {
    memo.sequence = tSequence;
    memo.error = failed;
    memo.system = in_system;
    memo.found = path && std::strlen(path) < sizeof memo.path;
    if (memo.found) std::memcpy(memo.path, path, std::strlen(path) + 1);
  }
  return path;
}

}  // namespace odbcconfig

extern "C" {

void _zolandm_lookup_sequence_begin(void) {
  if (tDepth++ == 0) tSequence = ++gSequences;
}

void _zolandm_lookup_sequence_end(void) {
  if (tDepth > 0 && --tDepth == 0) {
    tSequence = 0;
    delete tPinned;
    tPinned = nullptr;
  }
}

}  // extern "C"
