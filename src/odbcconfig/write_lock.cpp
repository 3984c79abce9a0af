// An open for a write holds its file until the configuration is freed: it makes the file when it
// is not there (create-only) and locks a regular file against other processes' writes, so that
// none comes between this write's read and its rename; a failed write removes the file its open
// made. The lock is flock on the file itself. A writer renames its new file over the one it
// locked, so the lock counts only while the path names the locked file; a waiting write follows
// the path to each new file, and takes its turn by locking a new file of the store's naming that
// may become the path's before its writer renames it over (that writer's next write, which locks
// the path's file, then waits for this one). It gives up only when the path has not changed for a
// while.
#include "odbcconfig/config.h"
#include "odbcconfig/config_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Called between the check that a file is not there and its create-only open (a test seam).
std::atomic<void (*)(const char*)> gBeforeCreate{nullptr};

// The file a chain of symbolic links from `path` ends at, when it is not there: 1 with its path
// in *target; 0 when something is there after all; -1 when the chain cannot be followed.
int missing_target(const char* path, std::string* target) {
  *target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(target->c_str(), &st) != 0) return errno == ENOENT ? 1 : -1;
    if (!S_ISLNK(st.st_mode)) return 0;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = readlink(target->c_str(), &link[0], link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return -1;
    link.resize(static_cast<size_t>(n));
    size_t slash = target->rfind('/');
    if (link[0] == '/' || slash == std::string::npos)
      *target = link;
    else
      *target = target->substr(0, slash + 1) + link;
  }
  return -1;
}

// Makes the file at `path` when it is not there, empty and create-only (0644 before the umask),
// as every new file of the store is made: a file that is there, readable or not, or that another
// writer makes meanwhile, is never taken for one this call made. A symbolic link to no file has
// the file it names made. 1 when this call made it (*at is where, *made its status), 0 when
// something is there (or cannot be told), -1 when it is not there and could not be made.
int create_missing(const char* path, std::string* at, struct stat* made) {
  struct stat st;
  if (stat(path, &st) == 0 || errno != ENOENT) return 0;
  std::string target;
  int missing = missing_target(path, &target);
  if (missing <= 0) return missing;
  if (auto hook = gBeforeCreate.load()) hook(target.c_str());
  int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? 0 : -1;
  bool ok = fstat(fd, made) == 0;
  close(fd);
  if (!ok) {
    unlink(target.c_str());
    return -1;
  }
  *at = std::move(target);  // nothing to throw once the file is made
  return 1;
}

// How long a write waits for another process's lock while that writer makes no progress. The
// bound runs from the last time the path changed (the holder renamed a new file over it): a write
// beside a busy writer keeps waiting, one beside a lock kept for good gives up.
constexpr auto kLockWait = std::chrono::seconds(5);
// How often a waiting write looks again when nothing woke it: a lock let go without a close, a
// change inotify does not see (another host's, on a network file system).
constexpr auto kLockRecheck = std::chrono::milliseconds(10);
// How often it looks without inotify (no descriptor left, the user's limit reached).
constexpr auto kLockPoll = std::chrono::microseconds(500);
// New files held at once as the next file of the path.
constexpr size_t kMaxCandidates = 4;

// Called before each attempt at the lock of the file the path names (a test seam).
std::atomic<void (*)(const char*)> gBeforeLock{nullptr};

// Whether `path` still names the file `held` is the status of.
bool names(const char* path, const struct stat& held) {
  struct stat now;
  return stat(path, &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino;
}

// The descriptor that takes a file's lock: open for writing where the writer may write the file,
// as a network file system's emulation of flock needs for an exclusive lock; read-only otherwise,
// and the save then tells why the file cannot be written.
int open_for_lock(const char* path, int flags = 0) {
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open(path, O_RDWR | flags);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY || errno == EAGAIN))
    fd = open(path, O_RDONLY | flags);
  return fd;
}

// A descriptor closed when it goes out of scope, errno kept.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ < 0) return;
    int error = errno;
    close(fd_);
    errno = error;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// What /proc/locks tells of the flock and fcntl locks of this host: the inodes of the files
// locked, and of those whose lock another process waits for (the "->" lines). Devices are not
// kept: the kernel names the file system's, which is not the one stat gives on every file system
// (btrfs' subvolumes), and a file of another file system taken for one of this wait's only lets a
// new file go that this wait did not need. False when it cannot be read.
struct LockListing {
  std::vector<unsigned long> held, awaited;

  bool read() {
    held.clear();
    awaited.clear();
    FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks) return false;
    struct Closer {
      void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, Closer> closing(locks);
    char line[256];
    while (std::fgets(line, sizeof line, locks)) {
      // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", a waiter's with "-> " after the
      // number: the inode ends the fifth field.
      const char* waiter = std::strstr(line, " -> ");
      const char* fields = waiter ? waiter + 3 : std::strchr(line, ':');
      unsigned major = 0, minor = 0;
      unsigned long ino = 0;
      if (fields && std::sscanf(fields + 1, " %*s %*s %*s %*d %x:%x:%lu", &major, &minor, &ino) == 3)
        (waiter ? awaited : held).push_back(ino);
    }
    return true;
  }
  static bool has(const std::vector<unsigned long>& inodes, unsigned long ino) {
    return std::find(inodes.begin(), inodes.end(), ino) != inodes.end();
  }
};

// The wait of an open for a write for another process's lock on its file: inotify wakes it as
// soon as something may have changed, a name in the file's folder (another writer renamed its new
// file over the path, or made a new file) or the file it waits on closed (its lock let go), and the
// write then tries again at once, on the file the path names.
//
// A writer that renames its new file over the path and then starts its next write takes the new
// file's lock a moment after the rename, sooner than a waiter woken by the rename could. So while
// it waits, the waiter locks each new file that the store's own writers make as the file's next
// version (named "<name>.XXXXXX" in the file's folder, a regular file of one link), before it is
// renamed over the path; once the path names one, the waiter holds the path's file and the other
// writer's next write waits for it. It opens no other file: another program's files and locks, a
// hard link to anything, the store's other files (file data sources) are left alone. A held new
// file is let go as soon as another process waits for its lock (a writer that locks its new file
// itself before the rename, found in /proc/locks) or it is removed. Where /proc/locks cannot tell
// who waits for a held file (hidden, or not listing this wait's own locks) the wait holds none,
// and takes its turn as the kernel's wake-ups give it.
class LockWait {
 public:
  // Throws std::bad_alloc only.
  explicit LockWait(const char* path) {
    std::string file = path;
    if (char* real = realpath(path, nullptr)) {
      file = real;
      std::free(real);
    }
    size_t slash = file.rfind('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    base_ = slash == std::string::npos ? file : file.substr(slash + 1);
    candidates_.reserve(kMaxCandidates);  // so that keeping one never throws with it open
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, folder_.c_str(),
                                      IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~LockWait() {
    let_go_all();
    if (fd_ >= 0) close(fd_);
  }
  LockWait(const LockWait&) = delete;
  LockWait& operator=(const LockWait&) = delete;

  // Watches the file the path names now, open as `held`, for its closes instead of the one before.
  void follow(const char* path, const struct stat& held) {
    if (fd_ < 0 || (file_ >= 0 && held.st_dev == dev_ && held.st_ino == ino_)) return;
    if (file_ >= 0) inotify_rm_watch(fd_, file_);
    file_ = inotify_add_watch(fd_, path, IN_CLOSE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    dev_ = held.st_dev;
    ino_ = held.st_ino;
  }

  // Waits until something may have changed, a recheck is due or `until` has come; locks the new
  // files of the store's naming made meanwhile.
  void wait(std::chrono::steady_clock::time_point until) {
    auto left = until - std::chrono::steady_clock::now();
    if (fd_ < 0) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kLockPoll));
      return;
    }
    auto step = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<std::chrono::steady_clock::duration>(left, kLockRecheck));
    struct pollfd p = {fd_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::max<int64_t>(step.count(), 1)));
    alignas(struct inotify_event) char events[4096];
    ssize_t n;
    while ((n = read(fd_, events, sizeof events)) > 0) {
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
        if ((e->mask & IN_CREATE) && e->len > 0) consider(e->name);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      }
    }
  }

  // After a wait: a new file this wait holds locked that the path names now, taken out of its
  // hands (-1: none). The others go when they were removed, or when another process waits for
  // their lock: a writer that locks its new file itself before it renames it over. The writer
  // that renamed one over may wait for its lock already, as its next write: the path is looked at
  // again before one is let go for being waited for.
  int turn(const char* path) {
    int taken = -1;
    for (size_t i = 0; i < candidates_.size();) {
      struct stat st;
      bool removed = fstat(candidates_[i].fd, &st) != 0 || st.st_nlink == 0;
      if (removed || (taken < 0 && names(path, st))) {
        int fd = take(i);
        if (removed) {
          close(fd);
        } else {
          taken = fd;
        }
      } else {
        ++i;
      }
    }
    if (candidates_.empty()) return taken;
    LockListing listing;
    if (!look(&listing)) {
      let_go_all();  // who waits cannot be told: none is held
      return taken;
    }
    for (size_t i = 0; i < candidates_.size();) {
      if (!LockListing::has(listing.awaited, candidates_[i].ino)) {
        ++i;
        continue;
      }
      int fd = take(i);
      struct stat st;
      // Renamed over since it was looked at: its writer's next write waits for it already.
      if (taken < 0 && fstat(fd, &st) == 0 && names(path, st)) {
        taken = fd;
      } else {
        close(fd);
      }
    }
    return taken;
  }

 private:
  struct Candidate {
    int fd;
    ino_t ino;
  };

  // Whether `name`, made in the file's folder, is named as the store's save names the file's
  // next version: the file's name, '.' and mkostemp's six letters or digits.
  bool store_named(const char* name) const {
    size_t len = base_.size();
    if (std::strncmp(name, base_.c_str(), len) != 0 || name[len] != '.') return false;
    const char* tail = name + len + 1;
    for (int i = 0; i < 6; ++i)
      if (!std::isalnum(static_cast<unsigned char>(tail[i]))) return false;
    return tail[6] == '\0';
  }

  // Reads /proc/locks into *listing; false, and blind from now on, when it cannot be read or does
  // not list the locks this wait holds.
  bool look(LockListing* listing) {
    bool told = listing->read();
    for (const Candidate& c : candidates_) told = told && LockListing::has(listing->held, c.ino);
    if (!told) blind_ = true;
    return told;
  }

  // A file made in the folder: locked when the store's writers make such a file as the path's
  // next version. Only a regular file of one link is opened (a device's open may act on it, a
  // link's other names are other files), and not through a symbolic link.
  void consider(const char* name) {
    if (blind_ || !store_named(name)) return;
    std::string path = folder_ + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return;
    Descriptor fd(open_for_lock(path.c_str(), O_NOFOLLOW));
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
      return;
    if (candidates_.size() >= kMaxCandidates) {
      close(candidates_.front().fd);
      candidates_.erase(candidates_.begin());
    }
    candidates_.push_back(Candidate{fd.release(), st.st_ino});
    // Held only where /proc/locks shows this lock, so that a writer waiting for it is seen.
    LockListing listing;
    if (!look(&listing)) let_go_all();
  }

  // The descriptor of the held new file `i`, no longer held.
  int take(size_t i) {
    int fd = candidates_[i].fd;
    candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(i));
    return fd;
  }

  void let_go_all() {
    for (const Candidate& c : candidates_) close(c.fd);
    candidates_.clear();
  }

  int fd_ = -1;    // inotify
  int file_ = -1;  // its watch of the file waited on
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool blind_ = false;  // /proc/locks cannot tell who waits: no new file is held
  std::string folder_, base_;
  std::vector<Candidate> candidates_;
};

}  // namespace

namespace odbcconfig {

int hold_for_write(zolandm_config* config) {
  auto hold = new (std::nothrow) zolandm_cfg_hold;
  if (!hold) {
    errno = ENOMEM;
    return -1;
  }
  config->hold = hold;
  const char* path = config->fileName;
  // The names looked at and the wait allocate: without memory the write fails as any other
  // allocation of the store does, with nothing held.
  try {
    std::optional<LockWait> wait;  // made at the first wait
    auto changed = std::chrono::steady_clock::now();
    for (int round = 0;; ++round) {
      if (round > 0 && std::chrono::steady_clock::now() >= changed + kLockWait) {
        errno = EWOULDBLOCK;
        return -1;
      }
      std::string at;
      struct stat made;
      int created = create_missing(path, &at, &made);
      if (created < 0) {
        if (errno != ENOTDIR) errno = ENOENT;
        return -1;
      }
      if (created > 0) {
        hold->made = true;
        hold->made_path = std::move(at);
        hold->made_as = made;
      }
      // A file gone since it was looked at is made again, or the reason told, next round.
      struct stat st;
      if (stat(path, &st) != 0) {
        if (errno == ENOENT) continue;
        return -1;
      }
      // What is not a regular file is written in place, never replaced: nothing to lock.
      if (!S_ISREG(st.st_mode)) return 0;
      Descriptor fd(open_for_lock(path));
      if (fd.get() < 0) {
        if (errno == ENOENT) continue;
        return -1;
      }
      if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // another took the name meanwhile
      for (;;) {
        if (auto hook = gBeforeLock.load()) hook(path);
        if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
          if (names(path, st)) {
            hold->fd = fd.release();
            return 0;
          }
          break;  // renamed away before the lock was had
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return -1;
        if (!names(path, st)) break;  // the holder renamed its new file over the path
        if (std::chrono::steady_clock::now() >= changed + kLockWait) {
          errno = EWOULDBLOCK;
          return -1;
        }
        if (!wait) wait.emplace(path);
        wait->follow(path, st);
        wait->wait(changed + kLockWait);
        // A new file locked before its writer renamed it over the path: this write's turn.
        int next = wait->turn(path);
        if (next >= 0) {
          hold->fd = next;  // the file the path named before goes with `fd`
          return 0;
        }
      }
      changed = std::chrono::steady_clock::now();
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

void remove_made_file(zolandm_config* config) {
  zolandm_cfg_hold* hold = config->hold;
  if (!hold || !hold->made) return;
  hold->made = false;
  const struct stat& made = hold->made_as;
  struct stat st;
  if (lstat(hold->made_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == made.st_dev &&
      st.st_ino == made.st_ino && st.st_size == made.st_size)
    unlink(hold->made_path.c_str());
}

}  // namespace odbcconfig

extern "C" {

void _zolandm_cfg_before_create(void (*hook)(const char* path)) { gBeforeCreate.store(hook); }

void _zolandm_cfg_before_lock(void (*hook)(const char* path)) { gBeforeLock.store(hook); }

}  // extern "C"
