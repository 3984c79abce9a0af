// The program the launcher's tests start in place of a server: prints what it
// was handed, as a server finds it. The descriptors are listed first, before
// anything is opened, and the listing leaves out its own; so the list is
// exactly what came across the exec, with nothing a shell or a pipeline adds.
//
//   args: <arguments after the program's name>
//   descriptors: <open descriptors, ascending>
//   3: <what descriptor 3 is>        (and 4 likewise)
//   SIGPIPE: ignored | default
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Kind(int fd) {
  int domain = 0, type = 0, listening = 0;
  socklen_t len = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return "not a socket";
  len = sizeof type;
  getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
  len = sizeof listening;
  getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len);
  std::string kind = domain == AF_INET ? "inet" : "domain " + std::to_string(domain);
  kind += type == SOCK_STREAM  ? " stream"
          : type == SOCK_DGRAM ? " datagram"
                               : " type " + std::to_string(type);
  if (listening) kind += " listening";
  return kind;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) {
    perror("launch_probe: /proc/self/fd");
    return 1;
  }
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd != dirfd(d)) fds.push_back(fd);
  }
  closedir(d);
  std::sort(fds.begin(), fds.end());

  std::string args;
  for (int i = 1; i < argc; i++) args += std::string(i > 1 ? " " : "") + argv[i];
  printf("args: %s\ndescriptors:", args.c_str());
  for (int fd : fds) printf(" %d", fd);
  printf("\n");
  for (int fd : {3, 4}) printf("%d: %s\n", fd, Kind(fd).c_str());
  struct sigaction sa {};
  sigaction(SIGPIPE, nullptr, &sa);
  printf("SIGPIPE: %s\n", sa.sa_handler == SIG_IGN ? "ignored" : "default");
  return 0;
}
