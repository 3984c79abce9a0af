#include "agent_process.h"

#include <dirent.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace agent_test {

namespace {

// The pointers refer into v's strings, so v must outlive the result. The trailing nullptr ends the
// list, as execv requires.
std::vector<char*> Argv(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Polls waitpid with WNOHANG every 10 ms. It returns 0 with the status once the child is reaped,
// and -1 on a time-out or when waitpid fails, for example when the child was already reaped.
int WaitFor(int pid, int timeoutMs, int* status) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    int st = 0;
    int r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      *status = st;
      return 0;
    }
    if (r < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// A death by signal has no exit code and counts as -1.
int ExitCode(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : -1; }

}  // namespace

AgentProcess::AgentProcess(const std::string& launcher, const std::string& program,
                           const std::vector<std::string>& args, const std::string& stderrFile,
                           const std::vector<std::string>& launcherArgs) {
  int out[2];
  // On failure pid_ and port_ stay 0: port() reports no agent, and the destructor does nothing.
  if (pipe(out) != 0) return;
  std::vector<std::string> argv{launcher};
  // The command line is the launcher, its own arguments, "--", the program and then the program's
  // arguments.
  argv.insert(argv.end(), launcherArgs.begin(), launcherArgs.end());
  argv.push_back("--");
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    close(out[0]);
    auto a = Argv(argv);
    execv(a[0], a.data());
    // _exit, rather than exit, keeps a failed exec from running the parent's exit handlers in the
    // child; 127 marks a failed exec.
    _exit(127);
  }
  close(out[1]);
  // The launcher prints the port on its first line.
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until && line.find('\n') == std::string::npos) {
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, size_t(n));
  }
  close(out[0]);
  // atoi keeps the leading digits: "41234\n" gives 41234, and an empty or non-numeric line gives
  // 0.
  port_ = atoi(line.c_str());
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0 && !done_) {
    kill(pid_, SIGTERM);
    // wait returns -1 on a time-out; the SIGKILL is then followed by a blocking waitpid so that no
    // zombie is left.
    if (wait(60000) == -1 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
}

int OpenDescriptors(int pid) {
  int n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

int Threads(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("Threads:", 0) == 0) return atoi(line.c_str() + 8);
  return 0;
}

int AgentProcess::agentPid() const {
  // Lists the children of the launcher's main thread; the first pid read is the agent's, and 0 is
  // returned when the file is missing or empty.
  std::ifstream f("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
  int child = 0;
  f >> child;
  return child;
}

void AgentProcess::signal(int sig) {
  // Once the launcher has been reaped its pid may be reused, so no signal is sent after that.
  if (pid_ > 0 && !done_) kill(pid_, sig);
}

int AgentProcess::wait(int timeoutMs) {
  // Repeated calls return the cached exit code.
  if (done_) return ExitCode(status_);
  if (pid_ <= 0) return -1;
  if (WaitFor(pid_, timeoutMs, &status_) != 0) return -1;
  done_ = true;
  return ExitCode(status_);
}

int RunToEnd(const std::vector<std::string>& argv, const std::string& stderrFile, int timeoutMs) {
  int pid = fork();
  if (pid == 0) {
    int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    int nul = open("/dev/null", O_RDWR);
    // Standard output is discarded so that the child cannot block on a full pipe nobody reads.
    if (nul >= 0) dup2(nul, 1);
    auto a = Argv(argv);
    execv(a[0], a.data());
    _exit(127);
  }
  int st = 0;
  // On a time-out the child is killed and reaped, and -1 is returned.
  if (WaitFor(pid, timeoutMs, &st) != 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return ExitCode(st);
}

}  // namespace agent_test
