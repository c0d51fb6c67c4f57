// A scratch directory that removes itself, and small file helpers for tests.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vrd::test {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vrd-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the template must be a writable array. The result
    // points into that local array and is copied into path_ before it goes out of scope.
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec, so a file system error does not
    // throw out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would hold the same path, and the first of the two destroyed would delete the directory
  // under the other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Sets a file's modification time (whole Unix seconds).
inline void setMtime(const std::string& path, time_t t) {
  // utimes takes the access time first and the modification time second; both get t.
  struct timeval tv[2] = {{t, 0}, {t, 0}};
  ::utimes(path.c_str(), tv);
}

}  // namespace vrd::test
