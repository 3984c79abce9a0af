// Configuration objects of initialisation files: open, load, parse, clear.
//
// The file is read in one go into `image` and cut in place: entries point
// into the image, so a load makes no allocation per line. An open for a write
// first holds its file (write_lock.cpp).
#include "odbcconfig/config.h"
#include "odbcconfig/config_internal.h"

#include <atomic>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace odbcconfig {

bool is_attached_comment(const zolandm_cfg_entry& e) {
  if (!is_comment_only(e)) return false;
  char c = e.comment[0];
  return c == '\0' || is_blank(c) || c == ';';
}

uint32_t attached_comments_start(const zolandm_config* config, uint32_t index) {
  uint32_t i = index;
  while (i > 1 && is_attached_comment(config->entries[i - 1])) --i;
  return i;
}

bool reserve_entries(zolandm_config* config, uint32_t extra) {
  uint64_t need = static_cast<uint64_t>(config->numEntries) + extra;
  if (need <= config->maxEntries) return true;
  uint64_t size = config->maxEntries;
  if (size == 0) size = 103;
  while (size < need) size = size + size / 2 + 1;
  if (size > UINT32_MAX || size > SIZE_MAX / sizeof(zolandm_cfg_entry)) return false;
  auto grown = static_cast<zolandm_cfg_entry*>(std::calloc(size, sizeof(zolandm_cfg_entry)));
  if (!grown) return false;
  if (config->numEntries) std::memcpy(grown, config->entries, config->numEntries * sizeof(zolandm_cfg_entry));
  std::free(config->entries);
  config->entries = grown;
  config->maxEntries = static_cast<uint32_t>(size);
  return true;
}

void insert_entry(zolandm_config* config, uint32_t index, const zolandm_cfg_entry& entry) {
  assert(config->numEntries < config->maxEntries && index <= config->numEntries);  // reserve_entries ran
  zolandm_cfg_entry* e = config->entries;
  std::memmove(e + index + 1, e + index, (config->numEntries - index) * sizeof(*e));
  e[index] = entry;
  ++config->numEntries;
  if (config->cursor > index) ++config->cursor;
}

void free_entry(zolandm_cfg_entry& entry) {
  if (entry.flags & ZOLANDM_CFG_OWN_SECTION) std::free(entry.section);
  if (entry.flags & ZOLANDM_CFG_OWN_ID) std::free(entry.id);
  if (entry.flags & ZOLANDM_CFG_OWN_VALUE) std::free(entry.value);
  if (entry.flags & ZOLANDM_CFG_OWN_COMMENT) std::free(entry.comment);
  entry = zolandm_cfg_entry{};
}

void remove_entries(zolandm_config* config, uint32_t first, uint32_t last) {
  if (first >= last) return;
  assert(last <= config->numEntries);
  for (uint32_t i = first; i < last; ++i) {
    zolandm_cfg_entry& e = config->entries[i];
    // The walk's borrowed pointers must not outlive what they point at.
    if (config->section && config->section == e.section) config->section = nullptr;
    if (config->id && config->id == e.id) config->id = nullptr;
    if (config->value && config->value == e.value) config->value = nullptr;
    free_entry(e);
  }
  zolandm_cfg_entry* e = config->entries;
  std::memmove(e + first, e + last, (config->numEntries - last) * sizeof(*e));
  uint32_t count = last - first;
  config->numEntries -= count;
  std::memset(e + config->numEntries, 0, count * sizeof(*e));
  if (config->cursor >= last)
    config->cursor -= count;
  else if (config->cursor > first)
    config->cursor = first;
}

bool unquoted_key_equals(const char* stored, const char* key) {
  if (!stored || !key) return false;
  while (*stored == '\'' || *stored == '"') ++stored;
  size_t len = std::strcspn(stored, "'\"");
  if (len == 0) return false;
  return std::strlen(key) == len && strncasecmp(stored, key, len) == 0;
}

uint32_t find_header(const zolandm_config* config, const char* section, uint32_t from) {
  for (uint32_t i = from; i < config->numEntries; ++i) {
    const zolandm_cfg_entry& e = config->entries[i];
    if (e.section && strcasecmp(e.section, section) == 0) return i;
  }
  return config->numEntries;
}

uint32_t next_header(const zolandm_config* config, uint32_t index) {
  for (uint32_t i = index + 1; i < config->numEntries; ++i)
    if (is_header(config->entries[i])) return i;
  return config->numEntries;
}

bool same_status(const zolandm_config* config, const struct stat& st) {
  return st.st_size == config->size && st.st_mtim.tv_sec == config->mtime &&
         st.st_mtim.tv_nsec == config->mtimeNsec && st.st_ctim.tv_sec == config->ctime &&
         st.st_ctim.tv_nsec == config->ctimeNsec && static_cast<uint64_t>(st.st_ino) == config->inode &&
         static_cast<uint64_t>(st.st_dev) == config->device;
}

}  // namespace odbcconfig

namespace {

using odbcconfig::is_blank;

std::atomic<uint64_t> gStats{0};
std::atomic<uint64_t> gReads{0};
// Opens still to fail on purpose (a test seam), and the errno they fail with.
std::atomic<int> gFailOpens{0};
std::atomic<int> gFailErrno{0};

// An open of a file to load, unless a test asked for it to fail.
int open_for_load(const char* path) {
  for (int n = gFailOpens.load(); n > 0;)
    if (gFailOpens.compare_exchange_weak(n, n - 1)) {
      errno = gFailErrno.load();
      return -1;
    }
  // Non-blocking, so that a FIFO named as a file cannot hang the caller.
  return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool is_line_end(char c) { return c == '\n' || c == '\r' || c == '\x1A' || c == '\0'; }
bool is_white(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Cuts white space off the end of [start, end) by writing a NUL.
void cut_trailing_white(char* start, char* end) {
  while (end > start && is_white(end[-1])) --end;
  *end = '\0';
}

// The value part of a key line or a value-only line, from its first
// character; a '#' or ';' at its start or after a blank, outside quotes,
// begins the comment.
int parse_value(zolandm_config* config, const char* key, char* value) {
  char* comment = nullptr;
  char quote = 0;
  for (char* q = value; *q; ++q) {
    if (quote) {
      if (*q == quote) quote = 0;
      continue;
    }
    if (*q == '\'' || *q == '"') {
      quote = *q;
      continue;
    }
    if ((*q == '#' || *q == ';') && (q == value || is_blank(q[-1]))) {
      comment = q + 1;
      cut_trailing_white(value, q);
      break;
    }
  }
  return _zolandm_cfg_append_entry(config, nullptr, key, value, comment, 0);
}

// One line, already terminated; gives at most one entry.
int parse_line(zolandm_config* config, char* line, char* end) {
  while (end > line && is_blank(end[-1])) --end;
  *end = '\0';
  if (end == line) return 0;

  char* s = line;
  while (is_blank(*s)) ++s;
  bool indented = s != line;

  if (*s == '[') {
    char* name = s + 1;
    while (is_blank(*name)) ++name;
    char* close = std::strchr(name, ']');
    if (!close) return 0;
    char* after = close + 1;
    while (is_blank(*after)) ++after;
    char* comment = (*after == '#' || *after == ';') ? after + 1 : nullptr;
    cut_trailing_white(name, close);
    if (*name == '\0') return 0;
    return _zolandm_cfg_append_entry(config, name, nullptr, nullptr, comment, 0);
  }
  if (*s == '#' || *s == ';') return _zolandm_cfg_append_entry(config, nullptr, nullptr, nullptr, s + 1, 0);
  if (indented) return parse_value(config, nullptr, s);

  char* eq = std::strchr(s, '=');
  if (!eq) return 0;
  char* value = eq + 1;
  cut_trailing_white(s, eq);
  while (is_blank(*value)) ++value;
  return parse_value(config, s, value);
}

// Cuts the image into lines. Line ends are newline, carriage return, 0x1A and
// NUL; runs of them vanish. Nothing past `size` bytes is read.
int parse_image(zolandm_config* config) {
  char* p = config->image;
  char* end = config->image + config->size;
  while (p < end) {
    if (is_line_end(*p)) {
      ++p;
      continue;
    }
    char* line = p;
    while (p < end && !is_line_end(*p)) ++p;
    char* line_end = p;
    if (p < end) ++p;
    *line_end = '\0';  // image[size] is the NUL after the last line
    if (parse_line(config, line, line_end) < 0) return -1;
  }
  return 0;
}

// Called before each read of a file to load, once its status is taken, and with each status
// a load takes (test seams).
std::atomic<zolandm_cfg_read_hook> gReadHook{nullptr};
std::atomic<zolandm_cfg_status_hook> gStatusHook{nullptr};

// fstat of a file being loaded, as the status seam shows it.
int status_of_open(int fd, const char* path, struct stat* st) {
  if (fstat(fd, st) != 0) return -1;
  if (zolandm_cfg_status_hook hook = gStatusHook.load()) hook(path, st);
  return 0;
}

// Reads up to `size` bytes, fewer when the file ends first (it shrank under the read); the
// count, or -1 with errno.
ssize_t read_upto(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The status fields a text was read under.
bool same_stat(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Reads the whole of an open file; 0, or the errno of the failure. *st is the status the
// text was read under and *length the bytes read: fewer than its size when the file was cut
// short under the read.
int read_open_file(int fd, const char* path, char** image, struct stat* st, size_t* length) {
  *image = nullptr;
  *length = 0;
  if (status_of_open(fd, path, st) != 0) return errno;
  if (zolandm_cfg_read_hook hook = gReadHook.load()) hook(path);
  if (st->st_size < 0 || static_cast<uint64_t>(st->st_size) >= SIZE_MAX) return EFBIG;
  size_t size = static_cast<size_t>(st->st_size);
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (!text) return ENOMEM;
  ssize_t got = read_upto(fd, text, size);
  if (got < 0) {
    int error = errno != 0 ? errno : EIO;
    std::free(text);
    return error;
  }
  text[got] = '\0';
  *image = text;
  *length = static_cast<size_t>(got);
  return 0;
}

// A writer that rewrites the file in place while it is read leaves a text that is neither
// version, or cuts the read short: read again, a few times, until the status held still
// across a whole read. The last attempt's text is taken as it came.
constexpr int kReadAttempts = 3;

}  // namespace

namespace odbcconfig {

int file_status(const char* path, struct stat* st) {
  ++gStats;
  if (stat(path, st) != 0) return -1;
  if (zolandm_cfg_status_hook hook = gStatusHook.load()) hook(path, st);
  return 0;
}

int reload(zolandm_config* config) {
  ++gReads;
  char* image = nullptr;
  struct stat st {};
  int error = 0;
  size_t length = 0;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    std::free(image);
    image = nullptr;
    int fd = open_for_load(config->fileName);
    if (fd < 0) {
      error = errno;
      break;
    }
    error = read_open_file(fd, config->fileName, &image, &st, &length);
    struct stat after {};
    bool whole = error == 0 && length == static_cast<size_t>(st.st_size);
    bool still = whole && status_of_open(fd, config->fileName, &after) == 0 && same_stat(st, after);
    close(fd);
    if (error != 0 || still) break;
  }
  // Each failure keeps its errno through the clean-up: the caller tells the reason (no
  // descriptor, no memory) to whoever asked.
  if (error != 0) {
    std::free(image);
    errno = error;
    return -1;
  }
  _zolandm_cfg_clear(config);
  config->image = image;
  // The bytes read: a file cut short under the last attempt is read again at its next check,
  // its status having changed.
  config->size = static_cast<int64_t>(length);
  config->mtime = st.st_mtim.tv_sec;
  config->mtimeNsec = st.st_mtim.tv_nsec;
  config->ctime = st.st_ctim.tv_sec;
  config->ctimeNsec = st.st_ctim.tv_nsec;
  config->inode = static_cast<uint64_t>(st.st_ino);
  config->device = static_cast<uint64_t>(st.st_dev);
  if (parse_image(config) < 0) {
    _zolandm_cfg_clear(config);
    errno = ENOMEM;
    return -1;
  }
  config->flags = ZOLANDM_CFG_LOADED;
  return 1;
}

zolandm_config* read_new(const char* path) {
  auto config = static_cast<zolandm_config*>(std::calloc(1, sizeof(zolandm_config)));
  if (!config || !(config->fileName = strdup(path))) {
    std::free(config);
    errno = ENOMEM;
    return nullptr;
  }
  if (reload(config) < 0) {
    int error = errno;
    _zolandm_cfg_free(config);
    errno = error;
    return nullptr;
  }
  return config;
}

}  // namespace odbcconfig

extern "C" {

int _zolandm_cfg_append_entry(zolandm_config* config, const char* section, const char* id, const char* value,
                              const char* comment, int owned) {
  if (!config) return -1;
  zolandm_cfg_entry e{};
  if (owned) {
    const char* src[4] = {section, id, value, comment};
    char* copy[4] = {};
    const unsigned short bits[4] = {ZOLANDM_CFG_OWN_SECTION, ZOLANDM_CFG_OWN_ID, ZOLANDM_CFG_OWN_VALUE,
                                    ZOLANDM_CFG_OWN_COMMENT};
    for (int i = 0; i < 4; ++i) {
      if (!src[i]) continue;
      copy[i] = strdup(src[i]);
      if (!copy[i]) {
        for (char* c : copy) std::free(c);
        return -1;
      }
      e.flags |= bits[i];
    }
    e.section = copy[0];
    e.id = copy[1];
    e.value = copy[2];
    e.comment = copy[3];
  } else {
    e.section = const_cast<char*>(section);
    e.id = const_cast<char*>(id);
    e.value = const_cast<char*>(value);
    e.comment = const_cast<char*>(comment);
  }
  if (!odbcconfig::reserve_entries(config, 1)) {
    odbcconfig::free_entry(e);
    return -1;
  }
  config->entries[config->numEntries++] = e;
  return 0;
}

int _zolandm_cfg_clear(zolandm_config* config) {
  if (!config) return -1;
  for (uint32_t i = 0; i < config->numEntries; ++i) odbcconfig::free_entry(config->entries[i]);
  std::free(config->entries);
  std::free(config->image);
  char* name = config->fileName;
  zolandm_cfg_hold* hold = config->hold;
  *config = zolandm_config{};
  config->fileName = name;
  config->hold = hold;
  return 0;
}

int _zolandm_cfg_free(zolandm_config* config) {
  if (!config) return 0;
  _zolandm_cfg_clear(config);
  if (zolandm_cfg_hold* hold = config->hold) {
    if (hold->fd >= 0) close(hold->fd);  // lets the lock go
    delete hold;
  }
  std::free(config->fileName);
  std::free(config);
  return 0;
}

void _zolandm_cfg_io_counts(uint64_t* stats, uint64_t* reads) {
  if (stats) *stats = gStats.load();
  if (reads) *reads = gReads.load();
}

void _zolandm_cfg_fail_opens(int count, int error) {
  gFailErrno.store(error);
  gFailOpens.store(count);
}

void _zolandm_cfg_set_read_hook(zolandm_cfg_read_hook hook) { gReadHook.store(hook); }

void _zolandm_cfg_set_status_hook(zolandm_cfg_status_hook hook) { gStatusHook.store(hook); }

int _zolandm_cfg_load(zolandm_config* config) {
  if (!config || !config->fileName) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  if (odbcconfig::file_status(config->fileName, &st) != 0) return -1;
  if (config->dirty) _zolandm_cfg_clear(config);
  if (config->image && odbcconfig::same_status(config, st)) return 0;
  return odbcconfig::reload(config);
}

int _zolandm_cfg_open(zolandm_config** out, const char* path, int create) {
  if (!out) return -1;
  *out = nullptr;
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  auto config = static_cast<zolandm_config*>(std::calloc(1, sizeof(zolandm_config)));
  if (config) config->fileName = strdup(path);
  if (!config || !config->fileName) errno = ENOMEM;
  if (!config || !config->fileName || (create && odbcconfig::hold_for_write(config) < 0) ||
      _zolandm_cfg_load(config) < 0) {
    int error = errno;
    if (config) odbcconfig::remove_made_file(config);
    _zolandm_cfg_free(config);
    errno = error;
    return -1;
  }
  *out = config;
  return 0;
}

int _zolandm_cfg_open_named(zolandm_config** out, const char* name, int create) {
  if (!out) return -1;
  *out = nullptr;
  if (!name) return -1;
  int which = odbcconfig::named_ini(name);
  if (which >= 0) {
    char path[1024];
    int error = 0;
    const char* located = odbcconfig::locate_ini_file(path, sizeof path, which, create, &error);
    // For a write, a home directory that could not be looked up leaves the
    // user's file unknown: no other file stands in for it.
    if (!located || (create && error != 0)) {
      errno = error != 0 ? error : ENOENT;
      return -1;
    }
    return _zolandm_cfg_open(out, path, create);
  }
  if (!create && access(name, R_OK) != 0) return -1;
  return _zolandm_cfg_open(out, name, create);
}

}  // extern "C"
