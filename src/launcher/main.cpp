// The panel launcher: prints where the administration panel lives and asks the desktop
// to open it in the default browser. It does not start or look for the server, reads
// no key and no file, and always ends with status 0.
//
// It shares nothing with the server on purpose: the only thing that passes between the
// two is the panel address, the server's VRD_ADMIN_LISTEN setting (the same default),
// so that with several worlds on one host each world's settings open its own panel.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <spawn.h>
extern char** environ;
#endif

namespace {

constexpr const char* kAdminListen = "127.0.0.1:8788";

std::string panelAddress() {
  const char* v = std::getenv("VRD_ADMIN_LISTEN");
  return std::string("http://") + (v && *v ? v : kAdminListen);
}

#if defined(_WIN32)
constexpr const char* kOpener = "rundll32";
#elif defined(__APPLE__)
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

// Starts the opener found through the search path, without a shell and without waiting
// for it. The error text when it cannot be started, empty otherwise.
std::string openInBrowser(const char* url) {
#ifdef _WIN32
  intptr_t h = _spawnlp(_P_NOWAIT, kOpener, kOpener, "url.dll,FileProtocolHandler", url, nullptr);
  if (h == -1) return std::string("exec: \"") + kOpener + "\": " + std::strerror(errno);
  return {};
#else
  char* argv[] = {const_cast<char*>(kOpener), const_cast<char*>(url), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ);
  if (rc != 0) return std::string("exec: \"") + kOpener + "\": " + std::strerror(rc);
  return {};
#endif
}

}  // namespace

int main() {
  const std::string panel = panelAddress();
  std::printf("Painel Vorandel: %s \n", panel.c_str());
  std::printf("Inicie o servidor antes. Use a chave admin.key do servidor.\n");
  std::fflush(stdout);
  if (std::string error = openInBrowser(panel.c_str()); !error.empty()) std::printf("%s\n", error.c_str());
  return 0;
}
