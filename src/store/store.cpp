#include "store/store.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

#include "store/journal_store.hpp"
#include "store/save_cache.hpp"
#include "world/json_forms.hpp"

namespace vrd::store {

namespace {

using Clock = std::chrono::steady_clock;

// World mode: every save writes the whole world file, from the save cache.
class WholeFileStore final : public Store {
 public:
  WholeFileStore(FileSystem& fs, std::string path, Log log) : fs_(fs), path_(std::move(path)), log_(std::move(log)) {}

  size_t stage(DB& db) override {
    start_ = Clock::now();
    pieces_ = &cache_.pieces(db);
    bytes_ = 0;
    for (std::string_view p : *pieces_) bytes_ += p.size();
    return bytes_;
  }

  Status write() override {
    Status st = writeDurably(fs_, path_, *pieces_);
    // A world this slow to save is better served by the journal: say so, now and then.
    const auto took = Clock::now() - start_;
    if (st.ok() && took > kSlowSave && (!hinted_ || start_ - *hinted_ >= kHintEvery)) {
      hinted_ = start_;
      log_("Salvar o mundo levou " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms (" + path_ +
           ": " + std::to_string(bytes_ / 1000000) + " MB); com VRD_SAVE=journal cada " +
           "alteração grava só os registros que mudaram");
    }
    return st;
  }

  Status fold(FoldHost& host) override {
    return host.save([this](DB& db) { return stage(db); }, [this] { return write(); });
  }

 private:
  static constexpr auto kSlowSave = std::chrono::milliseconds(100);
  static constexpr auto kHintEvery = std::chrono::hours(1);

  FileSystem& fs_;
  std::string path_;
  Log log_;
  SaveCache cache_;
  const std::vector<std::string_view>* pieces_ = nullptr;
  size_t bytes_ = 0;
  Clock::time_point start_;                  // of the save being written, from its staging
  std::optional<Clock::time_point> hinted_;  // the last slow-save hint
};

}  // namespace

std::string journalBeside(const std::string& worldPath) {
  return (std::filesystem::path(worldPath).parent_path() / "world.journal").string();
}

Status openStore(FileSystem& fs, Mode mode, const std::string& path, DB& db, Log log, std::unique_ptr<Store>& out) {
  if (!log) log = [](std::string_view) {};  // a caller with no log still gets its notes dropped, not a throw
  // World mode without a journal loads the world file alone.
  if (mode == Mode::World && !fs.exists(journalBeside(path))) {
    std::string bytes;
    // Only a file that is not there starts an empty world: one that is there but cannot
    // be read would be overwritten by the first save, so it stops the start instead.
    if (Status st = fs.read(path, bytes); !st.ok()) {
      if (!st.isNotFound()) return st;
    } else if (std::string error = readWorld(bytes, db); !error.empty()) {
      return Status::error(std::move(error));
    }
    out = std::make_unique<WholeFileStore>(fs, path, std::move(log));
    return {};
  }
  auto j = std::make_unique<JournalStore>(fs, path, log);
  if (Status st = j->open(db); !st.ok()) return st;
  if (mode == Mode::Journal) {
    out = std::move(j);
    return {};
  }
  // Back to world mode: the journal's changes go into the world file, and the journal goes.
  if (Status st = j->close(db); !st.ok()) return st;
  out = std::make_unique<WholeFileStore>(fs, path, std::move(log));
  return {};
}

}  // namespace vrd::store
