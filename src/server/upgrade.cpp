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

#include "api/handover.hpp"
#include "api/saver.hpp"
#include "api/server.hpp"
#include "base/log.hpp"
#include "server/serving.hpp"
#include "server/signals.hpp"
#include "store/fs.hpp"

extern char** environ;

namespace vrd::server {

using namespace std::chrono_literals;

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
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view v = *e;
    bool own = false;
    for (std::string_view prefix : kOwn) own = own || v.starts_with(prefix);
    if (!own) vars.emplace_back(v);
  }
  std::string names;
  for (const auto& socket : sockets) {
    if (!names.empty()) names += ':';
    names += socket.first;
  }
  const int n = static_cast<int>(sockets.size());
  vars.push_back("LISTEN_FDS=" + std::to_string(n));
  vars.push_back("LISTEN_FDNAMES=" + names);
  vars.push_back(std::string(kHandoverVar) + "=" + std::to_string(first + n));
  vars.push_back(std::string(kReadyVar) + "=" + std::to_string(first + n + 1));
  vars.push_back("LISTEN_PID=" + std::string(20, '\0'));  // last: filled in after fork
  return vars;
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
Status handoverFile(std::string_view bytes, Fd& fd) {
  fd.reset(::memfd_create("vorandel-handover", MFD_CLOEXEC));
  if (!fd.valid()) return errnoError("memfd_create");
  // The successor reads it through its /proc/self/fd name: an opening of its own, from
  // the start.
  return store::writeAll(fd.get(), bytes, "handover");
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

constexpr int kFirst = SD_LISTEN_FDS_START;

// What a successor inherits, held here until it has it: the handover's memfd, the socket
// pair on which it says that it serves, and copies of its descriptors in the order of
// its numbers from kFirst on (the listening sockets, the memfd, its end of the pair),
// each numbered above all of those so that no dup2 in the child overwrites another.
struct Passing {
  Fd memfd;
  Fd ours, theirs;  // this process's end of the pair, the successor's
  std::vector<Fd> copies;
};

// The first step: the descriptors made and numbered.
Status prepare(const std::vector<std::pair<std::string, int>>& sockets, std::string_view handover, Passing& p) {
  if (Status st = handoverFile(handover, p.memfd); !st.ok()) return st;
  // A socket pair rather than a pipe: should this process be gone (killed) by the time
  // the successor says it serves, its send fails instead of raising SIGPIPE, and it
  // serves on.
  int ready[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ready) != 0) return errnoError("socketpair");
  p.ours.reset(ready[0]);
  p.theirs.reset(ready[1]);
  std::vector<int> sources;
  for (const auto& s : sockets) sources.push_back(s.second);
  sources.push_back(p.memfd.get());
  sources.push_back(p.theirs.get());
  const int above = kFirst + static_cast<int>(sources.size());
  for (int fd : sources) {
    Fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, above));
    if (!copy.valid()) return errnoError("dup");
    p.copies.push_back(std::move(copy));
  }
  return {};
}

// The second step: the program started with the copies at their numbers. Only the
// successor holds its end of the pair afterwards, so that its exit ends the stream.
Status launch(const std::string& program, const std::vector<std::pair<std::string, int>>& sockets, Passing& p,
              pid_t& pid) {
  std::vector<std::string> vars = successorEnvironment(sockets, kFirst);
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  char* listenPid = vars.back().data() + std::strlen("LISTEN_PID=");
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  const int count = static_cast<int>(p.copies.size());

  pid = ::fork();
  if (pid == 0) {
    // Only calls a child of a threaded process may make, up to execve.
    writePid(listenPid, static_cast<long>(::getpid()));
    for (int i = 0; i < count; ++i)
      if (::dup2(p.copies[static_cast<size_t>(i)].get(), kFirst + i) < 0) ::_exit(127);
    ::close_range(static_cast<unsigned>(kFirst + count), ~0u, 0);
    ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  if (pid < 0) return errnoError("fork");
  p.theirs.reset();
  p.copies.pop_back();
  return {};
}

// The third step: waits for the successor's line, in short steps so that a stop can call
// it off. This process's end of the pair is closed before a successor that does not serve
// is reaped.
Status awaitReady(Fd ready, pid_t pid, std::chrono::milliseconds wait, const std::function<bool()>& cancelled) {
  const std::string successor = "o novo processo " + std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string said;
  for (;;) {
    if (cancelled()) {
      ready.reset();
      return Status::error(successor + " foi descartado: " + reap(pid, true));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ready.reset();
      reap(pid, true);
      return Status::error(successor + " não ficou pronto em " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
                           " s e foi encerrado");
    }
    pollfd p{ready.get(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(ready.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      said.append(buf, static_cast<size_t>(n));
      if (said.starts_with(kReady)) return {};
      if (said.size() < kReady.size() && std::string_view(kReady).starts_with(said)) continue;
    }
    // Silent end, or something else said: it is not a server that serves.
    ready.reset();
    return Status::error(successor + " " + reap(pid, n > 0));
  }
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
  Passing passing;
  if (Status st = prepare(sockets, handover, passing); !st.ok()) return st;
  if (Status st = launch(program, sockets, passing, pid); !st.ok()) return st;
  return awaitReady(std::move(passing.ours), pid, wait, cancelled);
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
  int handoverFd = -1, readyFd = -1;
  if (Status st = named(kHandoverVar, handoverFd); !st.ok()) return st;
  if (Status st = named(kReadyVar, readyFd); !st.ok()) return st;
  out.ready.reset(readyFd);
  if (handoverFd < 0) return {};
  const Fd file(handoverFd);
  return store::systemFiles().read(procName(file.get()), out.handover);
}

void announceReady(Inheritance& in) {
  if (!in.ready.valid()) return;
  // One short send; should it fail (the predecessor is gone), this process serves on.
  (void)::send(in.ready.get(), kReady.data(), kReady.size(), MSG_NOSIGNAL);
  in.ready.reset();
}

bool Upgrade::handedOver() {
  const UpgradeState state = state_.load();
  if (thread_.joinable() && (state == UpgradeState::Failed || state == UpgradeState::HandedOver)) thread_.join();
  return state_.load() == UpgradeState::HandedOver;
}

void Upgrade::start() {
  state_.store(UpgradeState::Running);
  thread_ = std::thread([this] {
    state_.store(attempt() ? UpgradeState::HandedOver : UpgradeState::Failed);
    signals_.wake();
  });
}

void Upgrade::callOff() {
  UpgradeState running = UpgradeState::Running;
  state_.compare_exchange_strong(running, UpgradeState::CallingOff);
  if (thread_.joinable()) thread_.join();
}

bool Upgrade::attempt() {
  vrd::logLine("Troca de binário: pausando para entregar os jogadores a " + program_);
  server_.health.accepting(false);
  s_.http.pause(5s);
  s_.loops.reset();
  Status st = server_.saver->handFilesOver();
  pid_t pid = -1;
  if (st.ok())
    st = startSuccessor(
        program_, s_.http.sockets(), api::handOver(server_), wait_, [this] { return calledOff(); }, pid);
  if (st.ok()) {
    vrd::logLine("Troca de binário: o processo " + std::to_string(pid) + " serve agora; este sai");
    s_.notifier.handedOver();
    return true;
  }
  vrd::logLine("Troca de binário cancelada: " + st.message() +
               (calledOff() ? "" : "; este processo continua servindo"));
  server_.saver->takeFilesBack();
  if (!calledOff()) {
    s_.loops.emplace(server_, vrd::logLine);
    s_.http.resume();
    server_.health.accepting(true);
  }
  return false;
}

}  // namespace vrd::server
