// The one seam between the stores and the disk: every durable file operation (open,
// write, fdatasync, rename, directory sync, truncate, read) goes through a FileSystem,
// so that tests can put a fault-injecting one in its place and simulate a power cut.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.hpp"

namespace vrd::store {

// A file open for writing at its end, and for reading back what it holds.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes the pieces in order at the end of the file: all of them, or an error.
  virtual Status append(std::span<const std::string_view> pieces) = 0;
  Status append(std::string_view bytes) { return append({&bytes, 1}); }
  // Flushes the file's data to the disk (fdatasync).
  virtual Status sync() = 0;
  // Cuts the file to size bytes; writes go on from there.
  virtual Status truncate(uint64_t size) = 0;
  // Reads n bytes from offset.
  virtual Status readAt(uint64_t offset, size_t n, std::string& out) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Creates path (owner only) or empties it, for writing.
  virtual Status create(const std::string& path, std::unique_ptr<WritableFile>& out) = 0;
  // Opens an existing file for writing at its end.
  virtual Status openForAppend(const std::string& path, std::unique_ptr<WritableFile>& out) = 0;
  // The whole file; Status::notFound when it is not there.
  virtual Status read(const std::string& path, std::string& out) = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  // Removes path; one that is not there is no error.
  virtual Status remove(const std::string& path) = 0;
  // Flushes the directory holding path, so that a rename or a removal in it is durable.
  virtual Status syncDir(const std::string& path) = 0;
  // The names of the files in dir (not its subdirectories), sorted; none when dir is not
  // there. By default, the real disk's.
  virtual Status list(const std::string& dir, std::vector<std::string>& names);
  // Makes dir (owner only) and the directories above it that are missing.
  virtual Status makeDirs(const std::string& dir);
};

// The real disk.
FileSystem& systemFiles();

// Writes all of the pieces, in order, to the file descriptor fd at its offset: a call
// interrupted or cut short goes on where it stopped. The error names the file (name)
// and what the system said.
Status writeAll(int fd, std::span<const std::string_view> pieces, const std::string& name);
inline Status writeAll(int fd, std::string_view bytes, const std::string& name) {
  return writeAll(fd, {&bytes, 1}, name);
}

// Writes the pieces to path through path + ".tmp": written, flushed, renamed over path,
// and the directory flushed, so that a power cut leaves the old or the new file whole.
Status writeDurably(FileSystem& fs, const std::string& path, std::span<const std::string_view> pieces);

}  // namespace vrd::store
