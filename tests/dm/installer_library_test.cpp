// The installer library a loaded driver gets: the manager's own, loaded before the first driver,
// whatever name or need the driver reaches it by (the SQLite driver opens "libodbcinst.so.2"
// itself, the PostgreSQL and MariaDB drivers need it). Its functions read through the manager's
// store, so a read the process cannot make returns the default and never changes the file; a
// storm of connects while descriptors run out leaves odbc.ini and odbcinst.ini as they were.
// The library's own load may fail for want of descriptors too: the attach then refuses the driver
// with IM003, naming what stopped each place the load tried, and the next one loads it.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/odbc_env/dm_test_env.h"
#include "fixtures/support/odbc_config.h"
#include "odbcconfig/config.h"
#include "odbcconfig/installer.h"
#include "odbcinst.h"

namespace {

using namespace dmtest;
using Clock = std::chrono::steady_clock;

bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

std::string read_file(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<unreadable>";
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The installer libraries mapped in the process: the manager's shows as a memory file, any
// other by its path.
struct InstallerMappings {
  bool ours = false;
  std::string others;
  std::set<std::string> memory_files;  // the inodes of the manager's copies
};
InstallerMappings installer_mappings() {
  InstallerMappings found;
  std::string maps = read_file("/proc/self/maps");
  size_t at = 0;
  while (at < maps.size()) {
    size_t end = maps.find('\n', at);
    if (end == std::string::npos) end = maps.size();
    std::string line = maps.substr(at, end - at);
    at = end + 1;
    if (line.find("libodbcinst.so") == std::string::npos) continue;
    if (line.find("/memfd:libodbcinst.so.2") != std::string::npos) {
      found.ours = true;
      // address perms offset device inode path
      char inode[32] = "";
      if (std::sscanf(line.c_str(), "%*s %*s %*s %*s %31s", inode) == 1) found.memory_files.insert(inode);
    } else {
      found.others += line + "\n";
    }
  }
  return found;
}

// The first diagnostic of a connection, as "STATE text".
std::string first_error(SQLHDBC dbc) {
  SQLCHAR state[6] = "", text[512] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (SQLError(nullptr, dbc, nullptr, state, &native, text, sizeof text, &length) != SQL_SUCCESS) return "";
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

// The child's verdict on its pipe.
void report(int fd, const std::string& text) {
  std::string line = text + "\n";
  (void)!write(fd, line.data(), line.size());
}

// Runs `child` in a forked process and returns what it reported, or why it did not. The child
// gets `seconds` to finish before it is killed.
std::string in_child(const std::function<std::string()>& child, int seconds) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(out[0]);
    std::string verdict = child();
    report(out[1], verdict);
    // No clean-up that could look like the parent's leaks.
    _exit(0);
  }
  close(out[1]);
  std::string got;
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  bool hung = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      hung = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  if (hung) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (hung) return "the child did not finish within " + std::to_string(seconds) + " s: " + got;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child died (" + std::to_string(status) + "): " + got;
  if (!got.empty() && got.back() == '\n') got.pop_back();
  return got;
}

// Takes every descriptor the process has left (under a low limit) and gives them back.
class Hog {
 public:
  void take() {
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds_.push_back(fd);
  }
  void give_back() {
    for (int fd : fds_) close(fd);
    fds_.clear();
  }
  void give_back_one() {
    if (fds_.empty()) return;
    close(fds_.back());
    fds_.pop_back();
  }
  ~Hog() { give_back(); }

 private:
  std::vector<int> fds_;
};

int open_descriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; fd++)
    if (fcntl(fd, F_GETFD) >= 0) n++;
  return n;
}

void lower_descriptor_limit(int to) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(to);
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The installer functions a driver finds in the library it opens by name, and in that library
// only, as a driver looks them up.
struct ByName {
  void* lib = nullptr;
  std::string where;  // the file the library's functions come from
  ByName() {
    lib = dlopen("libodbcinst.so.2", RTLD_NOW);
    void* fn = lib ? dlsym(lib, "SQLGetPrivateProfileString") : nullptr;
    Dl_info info{};
    if (fn != nullptr && dladdr(fn, &info) != 0 && info.dli_fname != nullptr) where = info.dli_fname;
  }
  ~ByName() {
    if (lib) dlclose(lib);
  }
  template <typename Fn>
  Fn get(const char* name) const {
    return reinterpret_cast<Fn>(lib ? dlsym(lib, name) : nullptr);
  }
  // True when `name` is defined by that same library.
  bool defines(const char* name) const {
    void* fn = lib ? dlsym(lib, name) : nullptr;
    Dl_info info{};
    return fn != nullptr && dladdr(fn, &info) != 0 && info.dli_fname != nullptr && where == info.dli_fname;
  }
};

using GetProfileFn = int (*)(LPCSTR, LPCSTR, LPCSTR, LPSTR, int, LPCSTR);
using InstallerErrorFn = RETCODE (*)(WORD, DWORD*, LPSTR, WORD, WORD*);
using WriteDsnFn = BOOL (*)(LPCSTR, LPCSTR);
using RemoveDsnFn = BOOL (*)(LPCSTR);
using ValidDsnFn = BOOL (*)(LPCSTR);

class InstallerLibrary : public DmTest {
 protected:
  // What the library found by name does: it is the manager's, it defines every installer name a
  // driver binds, and its reads go through the manager's store, which neither creates nor
  // empties a file it cannot read.
  void expect_the_managers_library() {
    ByName by_name;
    ASSERT_NE(by_name.lib, nullptr) << dlerror();
    InstallerMappings mapped = installer_mappings();
    EXPECT_TRUE(mapped.ours);
    EXPECT_EQ(mapped.others, "") << "another installer library is loaded";
    EXPECT_EQ(by_name.where.rfind("/proc/self/fd/", 0), 0u) << by_name.where;
    for (const char* name :
         {"SQLGetConfigMode", "SQLSetConfigMode", "SQLGetPrivateProfileString", "SQLGetPrivateProfileStringW",
          "SQLWritePrivateProfileString", "SQLWritePrivateProfileStringW", "SQLReadFileDSN",
          "SQLReadFileDSNW", "SQLWriteFileDSN", "SQLWriteFileDSNW", "SQLValidDSN", "SQLValidDSNW",
          "SQLInstallerError", "SQLWriteDSNToIni", "SQLRemoveDSNFromIni"})
      EXPECT_TRUE(by_name.defines(name)) << name;

    auto get = by_name.get<GetProfileFn>("SQLGetPrivateProfileString");
    ASSERT_NE(get, nullptr);
    // A changed file is read through the store.
    const std::string odbc_ini = ini.read("odbc.ini") + "\n[probe]\nColour = teal\n";
    ini.odbc_ini(odbc_ini);
    test_support::IniIo before = test_support::ini_io();
    char buf[64] = "";
    EXPECT_EQ(get("probe", "Colour", "none", buf, sizeof buf, "odbc.ini"), 4);
    EXPECT_STREQ(buf, "teal");
    EXPECT_GT(test_support::ini_io().reads, before.reads);
    // A read that cannot open the changed file answers the default and leaves the file alone.
    const std::string changed = odbc_ini + "Shade = dark\n";
    ini.odbc_ini(changed);
    _zolandm_cfg_fail_opens(1, EMFILE);
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(get("probe", "Colour", "none", buf, sizeof buf, "odbc.ini"), 4);
    _zolandm_cfg_fail_opens(0, 0);
    EXPECT_STREQ(buf, "none");
    EXPECT_EQ(ini.read("odbc.ini"), changed);
    // The rest reach the store too; what the store does not offer is refused and changes nothing.
    auto valid = by_name.get<ValidDsnFn>("SQLValidDSN");
    ASSERT_NE(valid, nullptr);
    EXPECT_EQ(valid("abc"), TRUE);
    EXPECT_EQ(valid("no;good"), FALSE);
    auto installer_error = by_name.get<InstallerErrorFn>("SQLInstallerError");
    auto write_dsn = by_name.get<WriteDsnFn>("SQLWriteDSNToIni");
    auto remove_dsn = by_name.get<RemoveDsnFn>("SQLRemoveDSNFromIni");
    ASSERT_TRUE(installer_error && write_dsn && remove_dsn);
    DWORD code = 0;
    char message[64] = "";
    WORD length = 0;
    EXPECT_EQ(installer_error(1, &code, message, sizeof message, &length), SQL_NO_DATA);
    const std::string odbcinst_ini = ini.read("odbcinst.ini");
    EXPECT_EQ(write_dsn("added", "SQLite3"), FALSE);
    EXPECT_EQ(remove_dsn("probe"), FALSE);
    EXPECT_EQ(ini.read("odbc.ini"), changed);
    EXPECT_EQ(ini.read("odbcinst.ini"), odbcinst_ini);
  }
};

// First of this program's tests: in a process of its own (ctest's), nothing has loaded the
// library before it.
TEST_F(InstallerLibrary, ALoadThatFailsRefusesTheDriverAndTheNextAttachLoadsIt) {
  const std::string driver = fake_driver("odbc3");
  ini.odbc_ini("");
  ini.odbcinst_ini("");
  // Left a while ago: read before the table fills, the files need no open while it is full.
  for (const char* f : {"odbc.ini", "odbcinst.ini", "sys-odbc.ini", "sys-odbcinst.ini"})
    ASSERT_TRUE(test_support::age_file(ini.path(f)));
  if (installer_mappings().ours) GTEST_SKIP() << "the installer library was loaded by an earlier test";
  std::string got = in_child(
      [&]() -> std::string {
        SQLHENV cenv = nullptr;
        SQLHDBC cdbc = nullptr;
        if (!ok(SQLAllocEnv(&cenv)) || !ok(SQLAllocConnect(cenv, &cdbc))) return "no handles";
        {
          odbcconfig::LookupSequence read_now;
          if (int error = read_now.Load()) return "files not read: " + std::to_string(error);
        }
        const std::string in = "DRIVER=" + driver;
        lower_descriptor_limit(128);
        std::string verdict = "ok";
        {
          Hog hog;
          hog.take();
          for (int i = 0; i < 2 && verdict == "ok"; i++) {
            SQLRETURN rc =
                SQLDriverConnect(cdbc, nullptr, U(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
            std::string why = first_error(cdbc);
            const std::string cause =
                ": the installer library could not be loaded: memory file: Too many open files";
            if (rc != SQL_ERROR || why.rfind("IM003 ", 0) != 0 || why.size() < cause.size() ||
                why.compare(why.size() - cause.size(), cause.size(), cause) != 0)
              verdict = "while full: " + std::to_string(rc) + " " + why;
          }
        }
        if (verdict != "ok") return verdict;
        InstallerMappings mapped = installer_mappings();
        if (mapped.ours || library_loaded(driver)) return "loaded while full";
        SQLRETURN rc =
            SQLDriverConnect(cdbc, nullptr, U(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!ok(rc)) return "with descriptors free: " + std::to_string(rc) + " " + first_error(cdbc);
        if (!installer_mappings().ours) return "connected without the installer library";
        return "ok";
      },
      120);
  EXPECT_EQ(got, "ok");
}

// With one descriptor left, the memory file takes it and the loader's own open of the file finds
// none: the load says so (the loader sets no errno), and tries no folder, which would need as many.
TEST_F(InstallerLibrary, ALoadOneDescriptorShortSaysNoDescriptorWasLeft) {
  if (installer_mappings().ours) GTEST_SKIP() << "the installer library was loaded by an earlier test";
  std::string got = in_child(
      []() -> std::string {
        char why[1024] = "";
        lower_descriptor_limit(128);
        int rc = 0;
        {
          Hog hog;
          hog.take();
          hog.give_back_one();
          rc = _zolandm_installer_library_ready(why, sizeof why);
        }
        if (rc != -1) return "loaded one descriptor short";
        if (std::string(why) != "memory file: Too many open files") return std::string("stopped by: ") + why;
        if (installer_mappings().ours) return "mapped after a failed load";
        if (_zolandm_installer_library_ready(why, sizeof why) != 0) return std::string("then: ") + why;
        return installer_mappings().memory_files.size() == 1 ? "ok" : "not one copy loaded";
      },
      120);
  EXPECT_EQ(got, "ok");
}

#if defined(__x86_64__)
// Makes this process's memory files unavailable (ENOSYS) and every executable mapping refused
// (EPERM), as on a host whose folders are all mounted noexec and whose kernel has no memory files.
bool refuse_memory_files_and_executable_mappings() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mmap, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // prot
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where no place may be mapped executable, the load names each place it tried, in order, and what
// stopped it there: the memory file's errno and each folder's loader text, not only the first.
TEST_F(InstallerLibrary, AFailedLoadNamesWhatStoppedEachPlace) {
  if (installer_mappings().ours) GTEST_SKIP() << "the installer library was loaded by an earlier test";
  const std::string tmpdir = ini.path("tmp");
  ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
  std::string got = in_child(
      [&]() -> std::string {
        setenv("TMPDIR", tmpdir.c_str(), 1);
        if (!refuse_memory_files_and_executable_mappings()) return "no seccomp filter";
        char why[2048] = "";
        if (_zolandm_installer_library_ready(why, sizeof why) != -1) return "loaded";
        return why;
      },
      120);
  std::vector<std::string> places;
  for (size_t at = 0; at <= got.size();) {
    size_t end = got.find("; ", at);
    if (end == std::string::npos) end = got.size();
    places.push_back(got.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(places.size(), 5u) << got;
  EXPECT_EQ(places[0], "memory file: Function not implemented");
  const char* folders[] = {tmpdir.c_str(), "/tmp", "/var/tmp", "/dev/shm"};
  for (size_t i = 0; i < 4; i++) {
    const std::string head = std::string(folders[i]) + ": ";
    EXPECT_EQ(places[i + 1].rfind(head, 0), 0u) << places[i + 1];
    // The loader's text, without the temporary file's name.
    EXPECT_NE(places[i + 1].find("failed to map segment"), std::string::npos) << places[i + 1];
    EXPECT_EQ(places[i + 1].find("sqlgate-odbcinst-"), std::string::npos) << places[i + 1];
  }
  EXPECT_EQ(got.find("corrupted"), std::string::npos) << got;
  // The temporary file is removed after a failed load too.
  DIR* d = opendir(tmpdir.c_str());
  ASSERT_NE(d, nullptr);
  int left = 0;
  while (dirent* e = readdir(d)) left += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(left, 0);
}
#endif

// Threads that make the first load at once load one copy, all answer that it is ready, and the
// flag that says so is read under its lock by each of them (ThreadSanitizer runs this too).
TEST_F(InstallerLibrary, ThreadsThatMakeTheFirstLoadAtOnceLoadOneCopy) {
  if (installer_mappings().ours) GTEST_SKIP() << "the installer library was loaded by an earlier test";
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<std::string> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      waiting--;
      while (waiting.load() > 0) std::this_thread::yield();
      char why[1024] = "";
      answers[static_cast<size_t>(t)] =
          _zolandm_installer_library_ready(why, sizeof why) == 0 ? "ready" : std::string("failed: ") + why;
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& a : answers) EXPECT_EQ(a, "ready");
  InstallerMappings mapped = installer_mappings();
  EXPECT_EQ(mapped.memory_files.size(), 1u);
  EXPECT_EQ(mapped.others, "");
  ByName by_name;
  auto valid = by_name.get<ValidDsnFn>("SQLValidDSN");
  ASSERT_NE(valid, nullptr) << dlerror();
  EXPECT_EQ(valid("abc"), TRUE);
}

// A driver's initialisation may call the installer functions while the dynamic loader holds its
// lock (the PostgreSQL driver's does), so no read made under the installer lock may wait for the
// loader's lock: the first read of a new thread must not register anything with it (as a
// thread-local object with a destructor does). New threads make their first reads in lookup
// sequences while the driver is loaded and unloaded beside them, in a child with a deadline.
TEST_F(InstallerLibrary, ADriversInitialisationBesideTheFirstReadsOfNewThreads) {
  if (access(test_support::kPgDriver, R_OK) != 0) GTEST_SKIP() << "psqlodbca.so not installed";
  ini.odbc_ini("[probe]\nColour = teal\n");
  std::string got = in_child(
      [&]() -> std::string {
        char why[1024] = "";
        if (_zolandm_installer_library_ready(why, sizeof why) != 0)
          return std::string("no installer library: ") + why;
        std::atomic<bool> loading{true};
        std::string verdict = "ok";
        std::thread loader([&] {
          for (int i = 0; i < 150; i++) {
            void* lib = dlopen(test_support::kPgDriver, RTLD_NOW);
            if (lib == nullptr) {
              verdict = std::string("not loaded: ") + dlerror();
              break;
            }
            dlclose(lib);
          }
          loading = false;
        });
        while (loading) {
          std::thread reader([] {
            odbcconfig::LookupSequence sequence;
            char buf[16];
            SQLGetPrivateProfileString("probe", "Colour", "", buf, sizeof buf, "odbc.ini");
          });
          reader.join();
        }
        loader.join();
        return verdict;
      },
      120);
  EXPECT_EQ(got, "ok");
}

TEST_F(InstallerLibrary, AnyAttachedDriverLeavesTheManagersLibraryToLoadByName) {
  fake_dsn("fake", "odbc3");
  ASSERT_TRUE(ok(connect("fake"))) << first_error(dbc);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  expect_the_managers_library();
}

TEST_F(InstallerLibrary, TheSqliteDriverReadsItsDataSourceThroughIt) {
  if (access(test_support::kSqliteDriver, R_OK) != 0) GTEST_SKIP() << "SQLite ODBC driver not installed";
  sqlite_marker_source();
  if (HasFatalFailure()) return;
  // Written anew: the driver's own read of the Database key has to open it.
  ini.odbc_ini("[lite]\nDriver = SQLite3\nDatabase = " + ini.path("lite.db") + "\nDescription = again\n");
  ASSERT_TRUE(
      ok(SQLDriverConnect(dbc, nullptr, U("DSN=lite"), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
      << first_error(dbc);
  EXPECT_EQ(marker_count(dbc), "3");
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  expect_the_managers_library();
}

TEST_F(InstallerLibrary, DriversThatNeedTheInstallerLibraryLoadWithIt) {
  // Loading is enough: no server answers on port 1, so the connect fails in the driver.
  if (access(test_support::kPgDriver, R_OK) != 0) GTEST_SKIP() << "PostgreSQL ODBC driver not installed";
  std::string in = std::string("DRIVER=") + test_support::kPgDriver +
                   ";Servername=127.0.0.1;Port=1;Database=x;Username=x;Password=x";
  EXPECT_EQ(SQLDriverConnect(dbc, nullptr, U(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  std::string why = first_error(dbc);
  EXPECT_EQ(why.find("IM003"), std::string::npos) << why;
  EXPECT_TRUE(library_loaded(test_support::kPgDriver));
  InstallerMappings mapped = installer_mappings();
  EXPECT_TRUE(mapped.ours);
  EXPECT_EQ(mapped.others, "") << "another installer library is loaded";
}

// --- connects while descriptors come and go, in a child process ---

struct Outcomes {
  std::mutex mu;
  std::map<std::string, int> odd;  // what no connect may answer, with how often
  int served = 0, refused = 0;
  void add(const std::string& what, bool good, bool connected) {
    std::lock_guard<std::mutex> lock(mu);
    if (!good)
      odd[what]++;
    else if (connected)
      served++;
    else
      refused++;
  }
};

// One connect and, when it connects, the query of the marker table.
void one_connect(SQLHENV env, bool driver_connect, Outcomes& outcomes) {
  SQLHDBC dbc = nullptr;
  if (!ok(SQLAllocConnect(env, &dbc))) {
    outcomes.add("no connection handle", false, false);
    return;
  }
  SQLRETURN rc = driver_connect ? SQLDriverConnect(dbc, nullptr, U("DSN=lite"), SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT)
                                : SQLConnect(dbc, U("lite"), SQL_NTS, nullptr, 0, nullptr, 0);
  const char* way = driver_connect ? "SQLDriverConnect: " : "SQLConnect: ";
  if (ok(rc)) {
    std::string count = marker_count(dbc);
    outcomes.add(std::string(way) + "another database: " + count, count == "3", true);
    SQLDisconnect(dbc);
  } else {
    // Refused by the manager, which could not read the files, or by the driver, which could not
    // open the database file.
    std::string why = first_error(dbc);
    bool refused = (why.rfind("08001 ", 0) == 0 && why.find("Too many open files") != std::string::npos) ||
                   why == "S1000 [SQLite]connect failed";
    outcomes.add(std::string(way) + std::to_string(rc) + " " + why, refused, false);
  }
  SQLFreeConnect(dbc);
}

TEST_F(InstallerLibrary, ConnectsWhileDescriptorsRunOutNeverChangeTheIniFiles) {
  if (access(test_support::kSqliteDriver, R_OK) != 0) GTEST_SKIP() << "SQLite ODBC driver not installed";
  sqlite_marker_source();
  if (HasFatalFailure()) return;
  // Written anew: the child's reads have to open them.
  ini.odbc_ini("[lite]\nDriver = SQLite3\nDatabase = " + ini.path("lite.db") + "\nDescription = storm\n");
  ini.odbcinst_ini(std::string("[SQLite3]\nDriver = ") + test_support::kSqliteDriver +
                   "\nDescription = storm\n");
  const std::string odbc_ini = ini.read("odbc.ini"), odbcinst_ini = ini.read("odbcinst.ini");

  const std::vector<std::string> files = {ini.path("odbc.ini"), ini.path("odbcinst.ini")};
  std::string got = in_child(
      [&]() -> std::string {
        SQLHENV cenv = nullptr;
        if (!ok(SQLAllocEnv(&cenv))) return "no environment";
        // Room for the connections of the threads below, which a hog takes now and then, while
        // the files' times move, so that every read of them has to open them again.
        lower_descriptor_limit(open_descriptors() + 24);
        Outcomes outcomes;
        // A few seconds, and until both outcomes were seen; the deadline only bounds a slow run.
        const auto start = Clock::now();
        auto done = [&] {
          auto spent = Clock::now() - start;
          if (spent > std::chrono::seconds(30)) return true;
          std::lock_guard<std::mutex> lock(outcomes.mu);
          return spent > std::chrono::seconds(3) && outcomes.served > 0 && outcomes.refused > 0;
        };
        // The hog runs only while every client's thread does: the sanitizers check a thread's
        // start and end with a pipe, which a full table would refuse.
        std::atomic<int> running{0};
        std::atomic<bool> hog_over{false};
        std::thread hog_thread([&] {
          Hog hog;
          while (running.load() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          for (int round = 0; !done(); round++) {
            for (const std::string& file : files) utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
            hog.take();
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (1 + round % 7)));
            hog.give_back();
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (1 + round % 5)));
          }
          hog_over = true;
        });
        std::vector<std::thread> clients;
        for (int t = 0; t < 4; t++) {
          clients.emplace_back([&, t] {
            running++;
            for (int i = 0; !done(); i++) one_connect(cenv, (t + i) % 2 == 1, outcomes);
            while (!hog_over.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          });
        }
        for (std::thread& c : clients) c.join();
        hog_thread.join();
        // Every descriptor free again: a connect works and sees the data source's table.
        Outcomes after;
        one_connect(cenv, false, after);
        one_connect(cenv, true, after);
        std::string verdict;
        for (auto& [what, times] : outcomes.odd) verdict += " | " + std::to_string(times) + "x " + what;
        for (auto& [what, times] : after.odd) verdict += " | afterwards: " + what;
        if (after.served != 2) verdict += " | afterwards refused";
        if (outcomes.served == 0 || outcomes.refused == 0) verdict += " | not both outcomes";
        if (verdict.empty()) return "ok";
        return verdict.substr(3) + " (served " + std::to_string(outcomes.served) + ", refused " +
               std::to_string(outcomes.refused) + ")";
      },
      180);
  EXPECT_EQ(got, "ok");
  EXPECT_EQ(ini.read("odbc.ini"), odbc_ini);
  EXPECT_EQ(ini.read("odbcinst.ini"), odbcinst_ini);
}

}  // namespace
