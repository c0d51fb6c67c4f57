/*
 * Carries out the store's file operations with POSIX calls and turns their errors into Status
 * messages. systemFiles() gives the one shared file system; its create and openForAppend hand out
 * PosixFile objects, which own a descriptor and write at its current offset through writeAll().
 * writeDurably() combines these steps to replace a file so that a crash leaves the old content or
 * the new. A new name or a rename lasts through a power loss only after syncDir().
 */
#include "store/fs.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace vrd::store {

namespace {

// The default argument reads errno at the point of the call, so this must run before a close or
// another call can change it.
Status failure(const char* what, const std::string& path, int err = errno) {
  return Status::error(std::string(what) + " " + path + ": " + std::strerror(err));
}

class PosixFile final : public WritableFile {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }

  Status append(std::span<const std::string_view> pieces) override { return writeAll(fd_, pieces, path_); }
  // fdatasync flushes the data and the metadata needed to read it back, such as the size, but not
  // the timestamps.
  Status sync() override { return ::fdatasync(fd_) == 0 ? Status{} : failure("sync", path_); }
  Status truncate(uint64_t size) override {
    // Truncating does not move the offset. Without the seek, the next append would land past the
    // new end and leave a gap of zeros.
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 || ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0)
      return failure("truncate", path_);
    return {};
  }
  // Gives exactly n bytes or an error: reaching the end of the file early counts as EIO. pread
  // leaves the offset alone, so appends still go where they did.
  Status readAt(uint64_t offset, size_t n, std::string& out) override {
    out.assign(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return failure("read", path_);
      if (r == 0) return failure("read", path_, EIO);
      got += static_cast<size_t>(r);
    }
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Status create(const std::string& path, std::unique_ptr<WritableFile>& out) override {
    return open(path, O_RDWR | O_CREAT | O_TRUNC, out);
  }
  Status openForAppend(const std::string& path, std::unique_ptr<WritableFile>& out) override {
    return open(path, O_RDWR, out);
  }
  Status read(const std::string& path, std::string& out) override {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Status st = failure("open", path);
      return errno == ENOENT ? Status::notFound(st.message()) : st;
    }
    struct stat st {};
    // Sized from the file, one byte more to see the end without growing.
    out.resize(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536);
    size_t got = 0;
    for (;;) {
      // The buffer must have room at each read, since a read of zero bytes returns 0 and would
      // look like the end of the file. Doubling covers files that grow or report no size.
      if (got == out.size()) out.resize(2 * out.size());
      ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        // The message is built before close, which may overwrite errno.
        Status e = failure("read", path);
        ::close(fd);
        return e;
      }
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    ::close(fd);
    return {};
  }
  bool exists(const std::string& path) override {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link counts as existing even if its target is
    // gone.
    return ::lstat(path.c_str(), &st) == 0;
  }
  Status rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0 ? Status{} : failure("rename", from);
  }
  Status remove(const std::string& path) override {
    // A file already gone counts as removed, so removing twice is no error.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? Status{} : failure("remove", path);
  }
  Status syncDir(const std::string& path) override {
    // Takes the path of an entry and flushes the directory that holds it: "a/b.log" flushes "a",
    // and a bare name the current directory.
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failure("open", dir);
    Status st = ::fsync(fd) == 0 ? Status{} : failure("sync", dir);
    ::close(fd);
    return st;
  }

 private:
  static Status open(const std::string& path, int flags, std::unique_ptr<WritableFile>& out) {
    // Mode 0600 keeps a newly created file to its owner; a file that already exists keeps its
    // mode.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return failure("open", path);
    // Writes go at the end: for a file kept as it is, after what it holds.
    if (::lseek(fd, 0, SEEK_END) < 0) {
      Status st = failure("open", path);
      ::close(fd);
      return st;
    }
    out = std::make_unique<PosixFile>(fd, path);
    return {};
  }
};

}  // namespace

// With writev, a batch of pieces per call, resuming inside a piece after a short write.
Status writeAll(int fd, std::span<const std::string_view> pieces, const std::string& name) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (std::string_view p : pieces)
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  size_t next = 0;
  while (next < iov.size()) {
    // One writev call accepts at most IOV_MAX pieces; the rest wait for the next round.
    int count = static_cast<int>(std::min<size_t>(iov.size() - next, IOV_MAX));
    ssize_t n = ::writev(fd, &iov[next], count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("write", name);
    if (n == 0) return failure("write", name, EIO);
    // With pieces of 5 and 10 bytes and 8 written, the first is used up and the second moves on by
    // 3, leaving 7 for the next call.
    for (auto left = static_cast<size_t>(n); left > 0;) {
      iovec& v = iov[next];
      size_t used = std::min(left, v.iov_len);
      v.iov_base = static_cast<char*>(v.iov_base) + used;
      v.iov_len -= used;
      left -= used;
      if (v.iov_len == 0) ++next;
    }
  }
  return {};
}

Status FileSystem::list(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A directory that does not exist lists as empty, not as an error.
  if (ec)
    return ec == std::errc::no_such_file_or_directory ? Status{} : Status::error("list " + dir + ": " + ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return Status::error("list " + dir + ": " + ec.message());
    if (it->is_regular_file(ec)) names.push_back(it->path().filename().string());
  }
  // Directory iteration has no specified order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return {};
}

Status FileSystem::makeDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Status::error("mkdir " + dir + ": " + ec.message());
  // Applies to a directory that was already there as well. An error here is not reported.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  return {};
}

FileSystem& systemFiles() {
  static PosixFileSystem files;
  return files;
}

Status writeDurably(FileSystem& fs, const std::string& path, std::span<const std::string_view> pieces) {
  // Beside the target, so that the rename stays within one file system and replaces the old file
  // in one step.
  const std::string tmp = path + ".tmp";
  std::unique_ptr<WritableFile> f;
  if (Status st = fs.create(tmp, f); !st.ok()) return st;
  if (Status st = f->append(pieces); !st.ok()) return st;
  // The data must be on disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (Status st = f->sync(); !st.ok()) return st;
  f.reset();
  if (Status st = fs.rename(tmp, path); !st.ok()) return st;
  // The rename itself is durable only once the directory is.
  return fs.syncDir(path);
}

}  // namespace vrd::store
