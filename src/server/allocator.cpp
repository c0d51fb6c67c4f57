#include "server/allocator.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/auxv.h>
#endif

// Whether malloc is glibc's own, not a sanitizer's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VRD_GLIBC_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VRD_GLIBC_MALLOC 0
#endif
#endif
#if !defined(VRD_GLIBC_MALLOC)
#if defined(__GLIBC__)
#define VRD_GLIBC_MALLOC 1
#else
#define VRD_GLIBC_MALLOC 0
#endif
#endif

namespace vrd::server {

#if VRD_GLIBC_MALLOC
namespace {

bool tunableGiven(const char* tunable) {
  const char* t = std::getenv("GLIBC_TUNABLES");
  return t && std::strstr(t, tunable);
}

bool givenByEnvironment(const char* variable, const char* tunable) {
  if (const char* v = std::getenv(variable); v && *v) return true;
  return tunableGiven(tunable);
}

// This program again, with the thread caches' tunable added; returns only when that
// cannot be done (the process then goes on with the caches as they are).
void restartWithThreadCache() {
  // The loader ignores tunables in a process that gained privileges: no use, and no end.
  if (getauxval(AT_SECURE)) return;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (args.empty()) return;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const char* given = std::getenv("GLIBC_TUNABLES");
  const bool had = given != nullptr;
  const std::string kept = had ? given : "";
  const std::string cache = "glibc.malloc.tcache_max=" + std::to_string(kMallocThreadCacheMax);
  const std::string tunables = kept.empty() ? cache : kept + ":" + cache;
  if (::setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv.data());
  if (had)
    ::setenv("GLIBC_TUNABLES", kept.c_str(), 1);
  else
    ::unsetenv("GLIBC_TUNABLES");
}

}  // namespace
#endif

void tuneAllocator() {
#if VRD_GLIBC_MALLOC
  if (!givenByEnvironment("MALLOC_ARENA_MAX", "glibc.malloc.arena_max")) mallopt(M_ARENA_MAX, kMallocArenas);
  if (!givenByEnvironment("MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold"))
    mallopt(M_MMAP_THRESHOLD, kMallocMapThreshold);
  // Set here before the start again, or by whoever started the server.
  if (!tunableGiven("glibc.malloc.tcache_")) restartWithThreadCache();
#endif
}

}  // namespace vrd::server
