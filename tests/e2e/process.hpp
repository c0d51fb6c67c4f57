// Starting the real programs for whole-process tests: a child with its own environment
// and its output in files, waited for with a bound, killed by its own id.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vrd::test {

using namespace std::chrono_literals;

class Process {
 public:
  // Runs program with the current environment, minus every VRD_ variable, plus env; as
  // the given user (and the group of the same number) when one is named, exit status 126
  // when the switch is refused.
  Process(const std::string& program, const std::map<std::string, std::string>& env, const std::string& out,
          const std::string& err, std::optional<uid_t> user = std::nullopt) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      std::string name = v.substr(0, v.find('='));
      if (!name.starts_with("VRD_") && !env.count(name)) vars.push_back(v);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    // Opened here, so a log of an earlier run is gone before the constructor returns.
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(126);
      char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(o);
    ::close(e);
  }
  // A process this test did not start but adopted (see adoptOrphans): the one an
  // upgraded server handed over to.
  explicit Process(pid_t adopted) : pid_(adopted) {}
  ~Process() { kill(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit status once the process has ended within the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

  pid_t pid() const { return pid_; }
  bool running() { return !wait(0ms); }

  // Sends sig while the process runs; false once it has ended.
  bool signal(int sig) { return running() && ::kill(pid_, sig) == 0; }

  void kill() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      status_ = 128 + SIGKILL;
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Makes this process the one that orphans of its children come to, so that it can wait
// for the process an upgraded server hands over to.
inline void adoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// The children of this process (adopted ones too), from /proc.
inline std::vector<pid_t> children() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // pid (comm) state ppid ...: comm may hold spaces, so read after its last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (fields >> state >> ppid && ppid == ::getpid() && state != "Z") out.push_back(std::stoi(name));
  }
  return out;
}

// The process an upgraded server handed over to, as its log names it; null when the
// log names none within the wait.
inline std::unique_ptr<Process> handedTo(const std::function<std::string()>& log,
                                         std::chrono::milliseconds wait = 30s) {
  static const std::regex handed(R"(o processo (\d+) serve agora)");
  for (auto deadline = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(10ms)) {
    std::smatch m;
    const std::string text = log();
    if (std::regex_search(text, m, handed)) return std::make_unique<Process>(static_cast<pid_t>(std::stoi(m[1])));
  }
  return nullptr;
}

inline bool canConnect(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Binds a loopback port; the socket while it is held, -1 when the port is taken.
inline int holdPort(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A loopback port that was free a moment ago.
inline unsigned short freePort() {
  int fd = holdPort(0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace vrd::test
