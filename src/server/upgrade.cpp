#include "server/upgrade.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "store/fs.hpp"

extern char** environ;

namespace vrd::server {

namespace {

constexpr const char* kHandoverVar = "VRD_HANDOVER_FD";
constexpr const char* kReadyVar = "VRD_READY_FD";
constexpr std::string_view kReady = "READY=1\n";

Status errnoError(const std::string& what) { return Status::error(what + ": " + std::strerror(errno)); }

std::string procName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The environment for the successor: this one's, less what names this process's own
// descriptors and pid, plus what names the successor's. LISTEN_PID must hold the
// successor's pid, known only after fork: its value is room for one, filled in there.
std::vector<std::string> successorEnvironment(const std::vector<std::pair<std::string, int>>& sockets, int first) {
  static constexpr std::string_view kOwn[] = {
      "LISTEN_FDS=", "LISTEN_PID=", "LISTEN_FDNAMES=", "VRD_HANDOVER_FD=", "VRD_READY_FD=", "WATCHDOG_PID="};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v = *e;
    bool own = false;
    for (std::string_view prefix : kOwn) own = own || v.starts_with(prefix);
    if (!own) env.emplace_back(v);
  }
  std::string names;
  for (const auto& socket : sockets) {
    if (!names.empty()) names += ':';
    names += socket.first;
  }
  const int n = static_cast<int>(sockets.size());
  env.push_back("LISTEN_FDS=" + std::to_string(n));
  env.push_back("LISTEN_FDNAMES=" + names);
  env.push_back(std::string(kHandoverVar) + "=" + std::to_string(first + n));
  env.push_back(std::string(kReadyVar) + "=" + std::to_string(first + n + 1));
  env.push_back("LISTEN_PID=" + std::string(20, '\0'));  // last: filled in after fork
  return env;
}

// Writes n in decimal at out, followed by a NUL; only what a child of fork may call.
void writePid(char* out, long n) {
  char digits[24];
  int len = 0;
  do digits[len++] = static_cast<char>('0' + n % 10);
  while ((n /= 10) > 0);
  while (len > 0) *out++ = digits[--len];
  *out = '\0';
}

// The bytes in a memfd, a file that is never on a disk, that a successor inherits.
Status handoverFile(std::string_view bytes, int& fd) {
  fd = ::memfd_create("vorandel-handover", MFD_CLOEXEC);
  if (fd < 0) return errnoError("memfd_create");
  // The successor reads it through its /proc/self/fd name: an opening of its own, from
  // the start.
  return store::writeAll(fd, bytes, "handover");
}

// The successor's status, for the log, once it has ended; killed first unless ended.
std::string reap(pid_t pid, bool kill) {
  if (kill) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return "saiu com status " + std::to_string(WEXITSTATUS(status));
  return "terminou pelo sinal " + std::to_string(WTERMSIG(status));
}

}  // namespace

std::string programPath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

Status startSuccessor(const std::string& program, const std::vector<std::pair<std::string, int>>& sockets,
                      std::string_view handover, std::chrono::milliseconds wait, const std::function<bool()>& cancelled,
                      pid_t& pid) {
  int memfd = -1, ready[2] = {-1, -1};
  std::vector<int> passed;  // copies above the successor's numbers, so that no dup2 overwrites another
  auto closeAll = [&] {
    for (int fd : passed) ::close(fd);
    for (int fd : {memfd, ready[0], ready[1]})
      if (fd >= 0) ::close(fd);
  };
  constexpr int kFirst = SD_LISTEN_FDS_START;
  const int count = static_cast<int>(sockets.size()) + 2;
  Status st = handoverFile(handover, memfd);
  // A socket pair rather than a pipe: should this process be gone (killed) by the time
  // the successor says it serves, its send fails instead of raising SIGPIPE, and it
  // serves on.
  if (st.ok() && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ready) != 0) st = errnoError("socketpair");
  if (st.ok()) {
    std::vector<int> sources;
    for (const auto& s : sockets) sources.push_back(s.second);
    sources.push_back(memfd);
    sources.push_back(ready[1]);
    for (int fd : sources) {
      int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirst + count);
      if (copy < 0) {
        st = errnoError("dup");
        break;
      }
      passed.push_back(copy);
    }
  }
  if (!st.ok()) {
    closeAll();
    return st;
  }

  std::vector<std::string> env = successorEnvironment(sockets, kFirst);
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  char* listenPid = env.back().data() + std::strlen("LISTEN_PID=");
  std::string path = program;
  char* argv[] = {path.data(), nullptr};

  pid = ::fork();
  if (pid == 0) {
    // Only calls a child of a threaded process may make, up to execve.
    writePid(listenPid, static_cast<long>(::getpid()));
    for (int i = 0; i < count; ++i)
      if (::dup2(passed[static_cast<size_t>(i)], kFirst + i) < 0) ::_exit(127);
    ::close_range(static_cast<unsigned>(kFirst + count), ~0u, 0);
    ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  const int forkErrno = errno;
  // Only the successor holds the other end of the socket pair, so its exit ends the stream.
  for (int fd : {ready[1], passed.back()}) ::close(fd);
  ready[1] = -1;
  passed.pop_back();
  if (pid < 0) {
    closeAll();
    errno = forkErrno;
    return errnoError("fork");
  }

  // Waits for the line, in short steps so that a stop can call it off.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string said;
  for (;;) {
    if (cancelled()) {
      closeAll();
      return Status::error("o novo processo " + std::to_string(pid) + " foi descartado: " + reap(pid, true));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      closeAll();
      reap(pid, true);
      return Status::error("o novo processo " + std::to_string(pid) + " não ficou pronto em " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
                           " s e foi encerrado");
    }
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(ready[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      said.append(buf, static_cast<size_t>(n));
      if (said.starts_with(kReady)) break;
      if (said.size() < kReady.size() && std::string_view(kReady).starts_with(said)) continue;
    }
    // Silent end, or something else said: it is not a server that serves.
    closeAll();
    return Status::error("o novo processo " + std::to_string(pid) + " " + reap(pid, n > 0));
  }
  closeAll();
  return {};
}

Status inherit(Inheritance& out) {
  char** names = nullptr;
  const int n = sd_listen_fds_with_names(1, &names);
  if (n < 0) return Status::error(std::string("LISTEN_FDS: ") + std::strerror(-n));
  for (int i = 0; i < n; ++i) {
    out.sockets[names[i]] = SD_LISTEN_FDS_START + i;
    std::free(names[i]);
  }
  std::free(names);

  // A descriptor named by a variable; -1 when it is not set.
  auto named = [](const char* var, int& fd) -> Status {
    fd = -1;
    const char* v = std::getenv(var);
    if (!v) return {};
    std::string_view text = v;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    ::unsetenv(var);
    if (error != std::errc{} || end != text.data() + text.size() || fd < SD_LISTEN_FDS_START ||
        ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
      return Status::error(std::string(var) + ": not an open descriptor");
    return {};
  };
  int handoverFd = -1;
  if (Status st = named(kHandoverVar, handoverFd); !st.ok()) return st;
  if (Status st = named(kReadyVar, out.readyFd); !st.ok()) return st;
  if (handoverFd >= 0) {
    Status st = store::systemFiles().read(procName(handoverFd), out.handover);
    ::close(handoverFd);
    if (!st.ok()) return st;
  }
  return {};
}

void announceReady(Inheritance& in) {
  if (in.readyFd < 0) return;
  // One short send; should it fail (the predecessor is gone), this process serves on.
  (void)::send(in.readyFd, kReady.data(), kReady.size(), MSG_NOSIGNAL);
  ::close(in.readyFd);
  in.readyFd = -1;
}

}  // namespace vrd::server
