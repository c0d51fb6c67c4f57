// A file system in memory that knows what has reached the disk, for power-cut and fault
// tests of the stores. Each file's bytes are kept twice: as written (what a reader sees)
// and as flushed (what the disk holds after its last sync); the directory likewise, as
// it stands and as of its last sync. After every operation that changes anything, the
// files a power cut at that instant could leave can be built (crashImages), in the
// spirit of LevelDB's fault-injection test: unsynced bytes dropped, cut short or read
// back as zeros, and renames whose directory was not synced undone or kept.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/fs.hpp"

namespace vrd::test {

class FaultFiles final : public store::FileSystem {
 public:
  enum class Op { Create, Append, Sync, Truncate, Rename, Remove, SyncDir, Read };
  // The files of one crash image: name -> bytes.
  using Image = std::map<std::string, std::string>;

  // Set to make an operation fail (as a full disk or a failing device would): called
  // before each, with the path it touches.
  std::function<bool(Op, const std::string&)> fail;
  // Called after every operation that changed something.
  std::function<void()> changed;

  FaultFiles() = default;
  explicit FaultFiles(const Image& image) {
    for (const auto& [name, bytes] : image) {
      auto node = std::make_shared<Node>(Node{bytes, bytes});
      names_[name] = durableNames_[name] = node;
    }
  }

  // The files a power cut now could leave: the directory as last synced or as it stands,
  // and each file's unsynced bytes gone, half there, or zeros.
  std::vector<Image> crashImages() const {
    std::vector<Image> out;
    for (const auto* names : {&durableNames_, &names_})
      for (int unsynced = 0; unsynced < 3; ++unsynced) {
        Image img;
        for (const auto& [name, node] : *names) img[name] = node->afterCut(unsynced);
        out.push_back(std::move(img));
      }
    // No power cut at all: everything written is there.
    Image written;
    for (const auto& [name, node] : names_) written[name] = node->data;
    out.push_back(std::move(written));
    return out;
  }

  // What a reader sees now.
  Image files() const {
    Image img;
    for (const auto& [name, node] : names_) img[name] = node->data;
    return img;
  }
  bool has(const std::string& path) const { return names_.contains(path); }

  Status create(const std::string& path, std::unique_ptr<store::WritableFile>& out) override {
    if (failing(Op::Create, path)) return injected("open", path);
    auto node = std::make_shared<Node>();
    names_[path] = node;
    out = std::make_unique<File>(*this, node, path);
    after();
    return {};
  }
  Status openForAppend(const std::string& path, std::unique_ptr<store::WritableFile>& out) override {
    auto it = names_.find(path);
    if (it == names_.end()) return Status::notFound("open " + path + ": No such file or directory");
    out = std::make_unique<File>(*this, it->second, path);
    return {};
  }
  Status read(const std::string& path, std::string& out) override {
    if (failing(Op::Read, path)) return Status::error("read " + path + ": Input/output error");
    auto it = names_.find(path);
    if (it == names_.end()) return Status::notFound("open " + path + ": No such file or directory");
    out = it->second->data;
    return {};
  }
  bool exists(const std::string& path) override { return names_.contains(path); }
  Status rename(const std::string& from, const std::string& to) override {
    if (failing(Op::Rename, from)) return injected("rename", from);
    auto it = names_.find(from);
    if (it == names_.end()) return Status::error("rename " + from + ": No such file or directory");
    names_[to] = it->second;
    names_.erase(it);
    after();
    return {};
  }
  Status remove(const std::string& path) override {
    if (failing(Op::Remove, path)) return injected("remove", path);
    if (names_.erase(path)) after();
    return {};
  }
  Status syncDir(const std::string& path) override {
    if (failing(Op::SyncDir, path)) return injected("sync", path);
    durableNames_ = names_;
    after();
    return {};
  }
  // Directories are implied by the names of the files in them.
  Status list(const std::string& dir, std::vector<std::string>& names) override {
    names.clear();
    const std::string prefix = dir + "/";
    for (auto it = names_.lower_bound(prefix); it != names_.end() && it->first.starts_with(prefix); ++it)
      if (it->first.find('/', prefix.size()) == std::string::npos) names.push_back(it->first.substr(prefix.size()));
    return {};
  }
  Status makeDirs(const std::string&) override { return {}; }

 private:
  struct Node {
    std::string data;     // as written
    std::string durable;  // as flushed
    std::string afterCut(int unsynced) const {
      // Bytes written past what was flushed, over a flushed prefix; anything else (a file
      // cut shorter since its sync) loses the unsynced change whole.
      if (unsynced == 0 || data.size() <= durable.size() || data.compare(0, durable.size(), durable) != 0)
        return durable;
      const size_t extra = data.size() - durable.size();
      if (unsynced == 1) return data.substr(0, durable.size() + extra / 2);
      return durable + std::string(extra, '\0');
    }
  };

  class File final : public store::WritableFile {
   public:
    File(FaultFiles& fs, std::shared_ptr<Node> node, std::string path)
        : fs_(fs), node_(std::move(node)), path_(std::move(path)) {}
    Status append(std::span<const std::string_view> pieces) override {
      if (fs_.failing(Op::Append, path_)) return injected("write", path_);
      for (std::string_view p : pieces) node_->data.append(p);
      fs_.after();
      return {};
    }
    Status sync() override {
      if (fs_.failing(Op::Sync, path_)) return injected("sync", path_);
      node_->durable = node_->data;
      fs_.after();
      return {};
    }
    Status truncate(uint64_t size) override {
      if (fs_.failing(Op::Truncate, path_)) return injected("truncate", path_);
      node_->data.resize(size);
      fs_.after();
      return {};
    }
    Status readAt(uint64_t offset, size_t n, std::string& out) override {
      if (offset + n > node_->data.size()) return Status::error("read " + path_ + ": past the end");
      out = node_->data.substr(offset, n);
      return {};
    }

   private:
    FaultFiles& fs_;
    std::shared_ptr<Node> node_;
    std::string path_;
  };

  static Status injected(const char* what, const std::string& path) {
    return Status::error(std::string(what) + " " + path + ": No space left on device");
  }
  bool failing(Op op, const std::string& path) const { return fail && fail(op, path); }
  void after() const {
    if (changed) changed();
  }

  std::map<std::string, std::shared_ptr<Node>> names_, durableNames_;
};

}  // namespace vrd::test
