// Loads the manager's installer library (installer_library.h) once per process, before the
// first library the manager loads (a driver, the prompt's dialog library; the agent loads it as
// it starts): its bytes go into an anonymous memory file, which the loader opens through /proc
// (or, where such files may not be mapped executable, into a temporary file removed once loaded).
// From then on the loader answers a dlopen("libodbcinst.so.2") with it (a bare name matches the
// soname of a loaded object), and a library that needs that library is satisfied by it, so no
// driver reaches the system's installer library, whose read of a file it cannot open may empty
// that file.
#include "odbcconfig/installer.h"
#include "odbcconfig/installer_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "thread_annotations.h"

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U  // executable memory file, where the kernel tells them apart
#endif

namespace {

// The store's own functions, for the library to forward to.
constexpr zolandm_installer_table kStore = {
    SQLGetConfigMode,
    SQLSetConfigMode,
    SQLGetPrivateProfileString,
    SQLGetPrivateProfileStringW,
    SQLWritePrivateProfileString,
    SQLWritePrivateProfileStringW,
    SQLReadFileDSN,
    SQLReadFileDSNW,
    SQLWriteFileDSN,
    SQLWriteFileDSNW,
    SQLValidDSN,
    SQLValidDSNW,
};

// One load at a time; a failed load is tried again by the next caller. Every caller takes the
// lock, even once the library is loaded: a connect costs far more than the lock.
constinit vyr::Mutex gLoadMu;
bool gLoaded GUARDED_BY(gLoadMu) = false;

// What stopped one place: its errno when one tells it (0 for the loader's own reasons), and the
// text that names it.
struct Stop {
  int error = 0;
  std::string text;
};

Stop stop_of(int error) { return {error, std::strerror(error)}; }

// Writes the whole image; false with errno when it cannot.
bool write_image(int fd) {
  size_t done = 0;
  while (done < _zolandm_installer_image_size) {
    ssize_t n = write(fd, _zolandm_installer_image + done, _zolandm_installer_image_size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Why the loader refused `path`, whose image `fd` holds: no descriptor left for its own open of
// the file (the loader sets no errno; a copy of `fd` needs what that open needed), else the
// loader's text without the path.
Stop load_failure(int fd, const char* path) {
  const char* said = dlerror();
  std::string text = said != nullptr ? said : "";
  int probe = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (probe < 0 && (errno == EMFILE || errno == ENFILE)) return stop_of(errno);
  if (probe >= 0) close(probe);
  const std::string named = std::string(path) + ": ";
  if (text.compare(0, named.size(), named) == 0) text.erase(0, named.size());
  if (text.empty()) text = "refused by the loader without a reason";
  return {0, text};
}

// Loads the image written to `fd` through `path`; the handle, or null with *stop set. The loader's
// lock is taken here, which a driver's initialisation holds while it calls the installer
// functions: never with the installer lock held.
void* open_written(int fd, const char* path, Stop* stop) EXCLUDES(_zolandm_installer_mu) {
  if (!write_image(fd)) {
    *stop = stop_of(errno);
    return nullptr;
  }
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (lib == nullptr) *stop = load_failure(fd, path);
  return lib;
}

// From an anonymous memory file: nothing of it is left in any folder.
void* open_from_memory(Stop* stop) EXCLUDES(_zolandm_installer_mu) {
  int fd = memfd_create("libodbcinst.so.2", MFD_CLOEXEC | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = memfd_create("libodbcinst.so.2", MFD_CLOEXEC);
  if (fd < 0) {
    *stop = stop_of(errno);
    return nullptr;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  void* lib = open_written(fd, path, stop);
  close(fd);  // the loaded object keeps its own mapping
  return lib;
}

// From a temporary file, removed once loaded: for a host whose memory files may not be mapped
// executable.
void* open_from_folder(const char* folder, Stop* stop) EXCLUDES(_zolandm_installer_mu) {
  std::string path = std::string(folder) + "/sqlgate-odbcinst-XXXXXX";
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    *stop = stop_of(errno);
    return nullptr;
  }
  void* lib = open_written(fd, path.c_str(), stop);
  close(fd);
  unlink(path.c_str());
  return lib;
}

// Adds "place: reason" to the account of a failed load.
void note(std::string& why, const char* place, const std::string& reason) {
  if (!why.empty()) why += "; ";
  why += place;
  why += ": ";
  why += reason;
}

// Loads and binds the library: true, or false with `why` naming each place tried, in order, and
// what stopped it there.
bool load(std::string& why) REQUIRES(gLoadMu) EXCLUDES(_zolandm_installer_mu) {
  Stop stop;
  void* lib = open_from_memory(&stop);
  const char* place = "memory file";
  if (lib == nullptr) note(why, place, stop.text);
  const int first = stop.error;
  const char* tmpdir = std::getenv("TMPDIR");
  for (const char* folder : {tmpdir, "/tmp", "/var/tmp", "/dev/shm"}) {
    if (lib != nullptr || folder == nullptr || *folder == '\0') continue;
    // No descriptor or memory left: no other place would do better.
    if (first == EMFILE || first == ENFILE || first == ENOMEM) break;
    place = folder;
    lib = open_from_folder(folder, &stop);
    if (lib == nullptr) note(why, place, stop.text);
  }
  if (lib == nullptr) return false;
  auto bind = reinterpret_cast<zolandm_installer_bind_fn>(dlsym(lib, ZOLANDM_INSTALLER_BIND));
  if (bind == nullptr) {
    const char* said = dlerror();
    note(why, place, said != nullptr ? said : "no " ZOLANDM_INSTALLER_BIND);
    return false;
  }
  bind(&kStore);
  // Loaded for good (RTLD_NODELETE): drivers keep the functions they bound.
  return true;
}

// The first lookup in the password database loads the system's name-service modules, taking the
// dynamic loader's lock. A read under the installer lock looks the home directory up there when
// HOME is not set, and a driver's initialisation calls the installer functions holding the
// loader's lock: the modules are loaded here, before any driver and outside the installer lock.
void load_password_modules() EXCLUDES(_zolandm_installer_mu) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd entry, *found = nullptr;
  (void)getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found);
}

}  // namespace

int _zolandm_installer_library_ready(char* why, size_t size) {
  vyr::MutexLock lock(gLoadMu);
  if (gLoaded) return 0;
  load_password_modules();
  std::string stopped;
  if (!load(stopped)) {
    if (why != nullptr && size > 0) std::snprintf(why, size, "%s", stopped.c_str());
    return -1;
  }
  gLoaded = true;
  return 0;
}
