// The broker stand-in: sockets on 3 and 4, the transport list, other
// descriptors closed, signals passed on and the child's exit code returned.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/rpc_server/server_harness.h"

using namespace rpctest;

namespace {

// Writes an executable shell script and returns its path.
std::string Script(const std::string& body) {
  char path[] = "/tmp/launch_test_XXXXXX";
  int fd = mkstemp(path);
  std::string text = "#!/bin/sh\n" + body + "\n";
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  fchmod(fd, 0700);
  close(fd);
  return path;
}

// Runs the launcher on a program (with its arguments); returns its exit code
// and output.
int LaunchProgram(const std::string& args, const std::string& program, std::string* out) {
  // Started with SIGPIPE ignored: the program must get it back at default.
  std::string cmd = "trap '' PIPE; " + std::string(LAUNCH_PATH) + " " + args + " -- " + program + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  out->clear();
  char buf[512];
  while (fgets(buf, sizeof buf, p)) *out += buf;
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The same on a script.
int Launch(const std::string& args, const std::string& body, std::string* out) {
  std::string script = Script(body);
  int rc = LaunchProgram(args, script, out);
  unlink(script.c_str());
  return rc;
}

TEST(Launch, HandsOverSocketsAndTransportList) {
  std::string out;
  // The program's arguments are "+internal", the list and its own; 3 is a TCP
  // listener, 4 a UDP socket, nothing else but 0 1 2 is open, and SIGPIPE is
  // not ignored. The probe lists its descriptors before it opens any, so
  // what it shows is what the launcher handed over.
  EXPECT_EQ(LaunchProgram("", std::string(LAUNCH_PROBE_PATH) + " own", &out), 0) << out;
  // The launcher's port line, then the probe's report.
  size_t report = out.find('\n') + 1;
  ASSERT_GT(report, 0u) << out;
  EXPECT_GT(atoi(out.c_str()), 0) << out;
  EXPECT_EQ(out.substr(report),
            "args: +internal tcp=3,udp=4 own\n"
            "descriptors: 0 1 2 3 4\n"
            "3: inet stream listening\n"
            "4: inet datagram\n"
            "SIGPIPE: default\n");

  EXPECT_EQ(Launch("-t tcp=3", "echo $2 $3", &out), 0);
  EXPECT_NE(out.find("tcp=3\n"), std::string::npos) << out;
  EXPECT_EQ(Launch("", "exit 7", &out), 7);
}

TEST(Launch, PrintsThePortBoundForBothProtocols) {
  Server s({"--wait-ms", "2000"});
  ASSERT_GT(s.port(), 0);
  Conn c(s.port());
  EXPECT_GE(c.fd(), 0);
  Dgram d(s.port());
  d.Send(CallMsg(1, 0x20000001, 2, 0));
  Bytes r;
  EXPECT_TRUE(d.Recv(&r, 60000));
}

// Waits for a child to end, for at most 60 s (a hang); false when it did not,
// and then it is killed.
bool Reap(pid_t pid, int* status) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return r == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return false;
}

// The children of this (single-threaded) process that have not ended: with
// this process a subreaper, the programs a launcher left behind when it ended.
std::vector<pid_t> LiveChildren() {
  std::vector<pid_t> found;
  std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
  for (pid_t pid; list >> pid;) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = stat.rfind(')');
    char state = 0;
    if (at != std::string::npos && sscanf(stat.c_str() + at + 1, " %c", &state) == 1 && state != 'Z')
      found.push_back(pid);
  }
  return found;
}

TEST(Launch, TerminationAtAnyMomentLeavesNoProgram) {
  // What a launcher leaves behind is handed to this process, which finds it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::string script = Script("exec sleep 600");
  std::mt19937 rng(std::random_device{}());
  int left = 0, hung = 0;
  const int kStarts = 300;
  char* argv[] = {const_cast<char*>(LAUNCH_PATH), const_cast<char*>("--"), script.data(), nullptr};
  for (int i = 0; i < kStarts; i++) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, LAUNCH_PATH, &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    // Mostly from the port line, which comes just before the program is
    // started; now and then from the launcher's own start.
    if (i % 4 != 0) {
      char c;
      pollfd p{out[0], POLLIN, 0};
      while (poll(&p, 1, 60000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') {
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    kill(pid, SIGTERM);
    int st = 0;
    if (!Reap(pid, &st)) hung++;
    close(out[0]);
    // Ended by the signal itself, or by passing it on to the program.
    EXPECT_TRUE((WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) ||
                (WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM))
        << "start " << i << ": status " << st;
    for (pid_t orphan : LiveChildren()) {
      left++;
      kill(orphan, SIGKILL);
      Reap(orphan, &st);
    }
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  unlink(script.c_str());
  EXPECT_EQ(hung, 0) << "launchers that did not end";
  EXPECT_EQ(left, 0) << "programs left running of " << kStarts << " starts";
}

TEST(Launch, ForwardsTermination) {
  std::string script = Script("trap \"exit 3\" TERM; echo ready; while :; do sleep 0.05; done");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(LAUNCH_PATH, LAUNCH_PATH, "--", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char buf[64];
  std::string got;
  while (got.find("ready") == std::string::npos) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, n);
  }
  kill(pid, SIGTERM);
  int st = 0;
  EXPECT_TRUE(Reap(pid, &st));
  close(out[0]);
  unlink(script.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 3);
}

}  // namespace
