// Writing a configuration back to its file, in a fixed layout.
//
// The new text is built in memory, written to a new file next to the original
// (with its owner, group and permission bits, or not at all; its owner, when
// not in its group, writes it in its own group without the group's bits and
// without any others' bit the group lacked), flushed and renamed over it, and
// the folder flushed so that the rename lasts; a failure at any step before
// the rename leaves the original whole, and once renamed the write is done,
// whatever the folder's flush says. A regular file whose directory does not
// take new files is not saved at all: rewriting it in place could leave it
// cut. Only what is not a regular file (/dev/null, a FIFO), which cannot be
// replaced, is written in place, every write checked, without blocking: a FIFO
// nobody reads fails at once, one whose reader stops reading after a bounded
// wait.
#include "odbcconfig/config.h"
#include "odbcconfig/config_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace odbcconfig;

namespace {

void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void append_format(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, again);
    out.resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

// Width of the longest key between the header at `header` and the next one.
int key_width(const zolandm_config* config, uint32_t header) {
  size_t width = 0;
  uint32_t end = next_header(config, header);
  for (uint32_t i = header + 1; i < end; ++i) {
    const zolandm_cfg_entry& e = config->entries[i];
    if (e.id) width = std::max(width, std::strlen(e.id));
  }
  return width > INT_MAX ? INT_MAX : static_cast<int>(width);
}

void append_comment(std::string& out, const char* comment) {
  if (comment) {
    out += "\t;";
    out += comment;
  }
}

std::string render(const zolandm_config* config) {
  std::string out;
  bool header_written = false;
  bool blank_since = false;  // an empty line was written since the last header
  int width = 0;
  for (uint32_t i = 0; i < config->numEntries; ++i) {
    const zolandm_cfg_entry& e = config->entries[i];
    if (e.section) {
      if (header_written && !blank_since) out += '\n';
      out += '[';
      out += e.section;
      out += ']';
      append_comment(out, e.comment);
      out += '\n';
      header_written = true;
      blank_since = false;
      width = key_width(config, i);
    } else if (e.id && e.value) {
      if (width)
        append_format(out, "%-*.*s = %s", width, width, e.id, e.value);
      else
        append_format(out, "%s = %s", e.id, e.value);
      append_comment(out, e.comment);
      out += '\n';
    } else if (e.value) {
      out += "  ";
      out += e.value;
      append_comment(out, e.comment);
      out += '\n';
    } else if (e.comment) {
      // The empty line due before a header goes above the comments that
      // belong to it.
      if (header_written && !blank_since && is_attached_comment(e)) {
        uint32_t j = i + 1;
        while (j < config->numEntries && is_comment_only(config->entries[j])) ++j;
        if (j < config->numEntries && is_header(config->entries[j])) {
          out += '\n';
          blank_since = true;
        }
      }
      out += ';';
      out += e.comment;
      out += '\n';
    } else {
      out += '\n';
      blank_since = true;
    }
  }
  return out;
}

bool write_fd(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Saves that are to fail on purpose (a test seam): how many, at which step
// and with which errno.
std::atomic<int> gFailSaves{0};
std::atomic<int> gFailSaveStep{0};
std::atomic<int> gFailSaveErrno{0};

// The step at which this save fails on purpose, or 0.
int take_failing_step() {
  for (int n = gFailSaves.load(); n > 0;)
    if (gFailSaves.compare_exchange_weak(n, n - 1)) return gFailSaveStep.load();
  return 0;
}

// True when this save fails on purpose at `step`; errno tells why.
bool fails_at(int failing, int step) {
  if (failing != step) return false;
  errno = gFailSaveErrno.load();
  return true;
}

// How long a write in place waits for a reader to take the text (a FIFO whose reader stops
// reading): the installer lock is held meanwhile.
constexpr int kInPlaceWaitMs = 5000;

// Writes all of `data` to a non-blocking descriptor, waiting while it takes nothing until
// `deadline`; false with errno telling why (ETIMEDOUT when nothing took the rest in time).
bool write_nonblocking(int fd, const char* data, size_t size,
                       std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      if (left <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      struct pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Opened without O_CREAT or O_TRUNC, and refused when it is a regular file: one that took the
// name since it was looked at is left alone. Non-blocking, so that a FIFO nobody reads fails at
// once rather than hold the installer lock for good.
int write_in_place(const char* path, const char* data, size_t size) {
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInPlaceWaitMs);
  if (fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISREG(st.st_mode))
    error = EEXIST;
  else if (!write_nonblocking(fd, data, size, deadline))
    error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return 0;
  errno = error;
  return -1;
}

// Flushes the folder that holds `path`, so that a rename in it lasts. Whatever the flush says,
// the rename is done and so is the write: failing it then would send the text on to another
// file, or answer as if nothing were written, though the new text is already in place.
void flush_folder(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

namespace odbcconfig {

int write_file_atomically(const char* path, const char* data, size_t size) {
  // Write through a symbolic link to the file it names.
  std::string target = path;
  if (char* real = realpath(path, nullptr)) {
    target = real;
    std::free(real);
  } else if (errno != ENOENT) {
    return -1;  // what the path names cannot be told: leave it be
  }
  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return -1;
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(path, data, size);
  // A file we may not write stays as it is, though its directory would let
  // us replace it.
  if (exists && access(target.c_str(), W_OK) != 0) return -1;

  // Any failure below leaves the old file as it was and removes the new one;
  // a directory that takes no new files fails the first step.
  int failing = take_failing_step();
  std::string temp = target + ".XXXXXX";
  int fd = fails_at(failing, ZOLANDM_SAVE_TEMP) ? -1 : mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return -1;
  int error = 0;
  struct stat made;
  if (fstat(fd, &made) != 0) error = errno;
  // The text first: a write by one who is not root clears the set-id bits the mode gives.
  if (error == 0) {
    if (failing == ZOLANDM_SAVE_WRITE) {
      write_fd(fd, data, size / 2);
      fails_at(failing, ZOLANDM_SAVE_WRITE);
      error = errno;
    } else if (!write_fd(fd, data, size)) {
      error = errno;
    }
  }
  // The file keeps its owner and group, or is not written: a writer who may write another's file
  // must not take it from them. Its owner, who may not give a file a group it is not in, writes it
  // in the group the new file was made with instead (the writer's, or a set-group-id folder's),
  // without the group's bits; the old group's members are then others, so the others keep only
  // what the old group had (0604 with a group kept out becomes 0600): nobody gains an access they
  // had not. The mode comes after the owner, whose change clears set-id bits.
  gid_t gid = exists ? st.st_gid : 0;
  mode_t mode = exists ? (st.st_mode & 07777) : 0644;
  if (error == 0 && exists && (made.st_uid != st.st_uid || made.st_gid != st.st_gid) &&
      fchown(fd, st.st_uid, st.st_gid) != 0) {
    if (errno == EPERM && geteuid() == st.st_uid) {
      gid = made.st_gid;
      mode_t group_had = (mode & S_IRWXG) >> 3;
      mode &= ~(S_ISGID | S_IRWXG | (S_IRWXO & ~group_had));
    } else {
      error = errno;
    }
  }
  if (error == 0 && fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && fstat(fd, &made) != 0) error = errno;
  if (error == 0 && exists &&
      (made.st_uid != st.st_uid || made.st_gid != gid || (made.st_mode & 07777) != mode))
    error = EPERM;
  if (error == 0 && (fails_at(failing, ZOLANDM_SAVE_SYNC) || fsync(fd) != 0)) error = errno;
  bool closed = close(fd) == 0;
  if (error == 0 && (!closed || fails_at(failing, ZOLANDM_SAVE_CLOSE))) error = errno;
  if (error == 0 && (fails_at(failing, ZOLANDM_SAVE_RENAME) || rename(temp.c_str(), target.c_str()) != 0))
    error = errno;
  if (error == 0) {
    flush_folder(target);
    return 0;
  }
  unlink(temp.c_str());
  errno = error;
  return -1;
}

}  // namespace odbcconfig

extern "C" {

void _zolandm_cfg_fail_saves(int count, int step, int error) {
  gFailSaveErrno.store(error);
  gFailSaveStep.store(step);
  gFailSaves.store(count);
}

int _zolandm_cfg_save(zolandm_config* config) {
  if (!config || !(config->flags & ZOLANDM_CFG_LOADED)) return -1;
  if (!config->dirty) return 0;
  if (!config->fileName) return -1;
  std::string text = render(config);
  // The shared copy goes once the file is written, and after a failure too:
  // what is written in place may be half way to either text.
  int error = 0;
  if (odbcconfig::write_file_atomically(config->fileName, text.data(), text.size()) < 0) error = errno;
  odbcconfig::forget_cached_file(config->fileName);
  if (error != 0) {
    errno = error;
    return -1;
  }
  config->dirty = 0;
  return 0;
}

}  // extern "C"
