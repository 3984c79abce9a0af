// Loads the manager's installer library (installer_library.h) once per process, before the first
// driver: its bytes go into an anonymous memory file, which the loader opens through /proc (or,
// where such files may not be mapped executable, into a temporary file removed once loaded). From
// then on the loader answers a driver's dlopen("libodbcinst.so.2") with it (a bare name matches the
// soname of a loaded object), and a driver that needs that library is satisfied by it, so no
// driver reaches the system's installer library, whose read of a file it cannot open may empty
// that file.
#include "odbcconfig/installer.h"
#include "odbcconfig/installer_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// One load at a time; a failed load is tried again by the next caller.
constinit vyr::Mutex gLoadMu;
std::atomic<bool> gLoaded{false};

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

// Loads the image written to `fd` through `path`; the handle, or null with *error set.
void* open_written(int fd, const char* path, int* error) {
  if (!write_image(fd)) {
    *error = errno;
    return nullptr;
  }
  errno = 0;
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  *error = errno != 0 ? errno : ELIBBAD;
  if (lib == nullptr) dlerror();  // not left for the caller's next dlerror
  return lib;
}

// From an anonymous memory file: nothing of it is left in any folder.
void* open_from_memory(int* error) {
  int fd = memfd_create("libodbcinst.so.2", MFD_CLOEXEC | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = memfd_create("libodbcinst.so.2", MFD_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  void* lib = open_written(fd, path, error);
  close(fd);  // the loaded object keeps its own mapping
  return lib;
}

// From a temporary file, removed once loaded: for a host whose memory files may not be mapped
// executable.
void* open_from_folder(const char* folder, int* error) {
  std::string path = std::string(folder) + "/sqlgate-odbcinst-XXXXXX";
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  void* lib = open_written(fd, path.c_str(), error);
  close(fd);
  unlink(path.c_str());
  return lib;
}

// 0, or the errno of what failed first.
int load() REQUIRES(gLoadMu) {
  int first = 0;
  void* lib = open_from_memory(&first);
  const char* tmpdir = std::getenv("TMPDIR");
  for (const char* folder : {tmpdir, "/tmp", "/var/tmp", "/dev/shm"}) {
    if (lib != nullptr || folder == nullptr || *folder == '\0') continue;
    // No descriptor or memory left: no other place would do better.
    if (first == EMFILE || first == ENFILE || first == ENOMEM) break;
    int error = 0;
    lib = open_from_folder(folder, &error);
  }
  if (lib == nullptr) return first != 0 ? first : ELIBBAD;
  auto bind = reinterpret_cast<zolandm_installer_bind_fn>(dlsym(lib, ZOLANDM_INSTALLER_BIND));
  if (bind == nullptr) {
    dlerror();
    return ELIBBAD;
  }
  bind(&kStore);
  // Loaded for good (RTLD_NODELETE): drivers keep the functions they bound.
  return 0;
}

// The first lookup in the password database loads the system's name-service modules, taking the
// dynamic loader's lock. A read under the installer lock looks the home directory up there when
// HOME is not set, and a driver's initialisation calls the installer functions holding the
// loader's lock: the modules are loaded here, before any driver and outside the installer lock.
void load_password_modules() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd entry, *found = nullptr;
  (void)getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found);
}

}  // namespace

int _zolandm_installer_library_ready(int* error) {
  if (gLoaded.load(std::memory_order_acquire)) return 0;
  vyr::MutexLock lock(gLoadMu);
  if (gLoaded.load(std::memory_order_relaxed)) return 0;
  load_password_modules();
  int failed = load();
  if (failed != 0) {
    if (error != nullptr) *error = failed;
    return -1;
  }
  gLoaded.store(true, std::memory_order_release);
  return 0;
}
