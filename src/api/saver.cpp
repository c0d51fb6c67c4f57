#include "api/saver.hpp"

#include <chrono>
#include <utility>

#include "base/round.hpp"

namespace vrd::api {

namespace {

constexpr size_t kRemembered = 256;  // waiters are woken at once; this is ample

// Runs f when the scope ends, by return or by exception.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace

// What a fold asks of the saver: the world lock and turns as the commit's leader.
class Saver::Host final : public store::FoldHost {
 public:
  explicit Host(Saver& saver) : saver_(saver) {}
  Status save(const std::function<size_t(DB&)>& underLock, const std::function<Status()>& write) override {
    // Another leader's save may serve the ticket first; then try again, until this one
    // leads a save of its own.
    for (;;) {
      const uint64_t ticket = saver_.takeTicket();
      bool led = false;
      Status st = saver_.waitFor(ticket, [&] {
        led = true;
        return saver_.leadSave(underLock, write);
      });
      if (led) return st;
    }
  }
  void withWorld(const std::function<void(const DB&)>& f) override {
    Server& s = saver_.s_;
    MutexLock world(s.mu);
    f(s.db);
  }
  void lead(const std::function<void()>& f) override { saver_.lead(f); }

 private:
  Saver& saver_;
};

Saver::~Saver() { joinFold(); }

Status Saver::openStore(store::FileSystem& files, store::Mode mode, const std::string& path, store::Log log) {
  MutexLock world(s_.mu);
  return store::openStore(files, mode, path, s_.db, std::move(log), store_);
}

Status Saver::commitUpTo(uint64_t ticket) {
  Status st = waitFor(ticket, [this] { return leadSave(); });
  foldInBackground();
  return st;
}

Status Saver::saveWorld() {
  if (store_->wantsFold()) return foldJournal();
  return commitUpTo(takeTicket());
}

Status Saver::foldJournal() {
  bool running;
  {
    MutexLock lock(mu_);
    running = fold_ == Fold::Running;
    fold_ = Fold::Running;  // a fold that was due is this one
  }
  if (running) return commitUpTo(takeTicket());
  ScopeExit idle([this] {
    MutexLock lock(mu_);
    fold_ = Fold::Idle;
  });
  return runFold();
}

Status Saver::handFilesOver() {
  {
    MutexLock lock(mu_);
    files_ = Files::HandedOver;
    if (fold_ == Fold::Due) fold_ = Fold::Idle;
  }
  store_->holdFolds(true);
  Status st = commitUpTo(takeTicket());
  joinFold();
  if (s_.history) s_.history->flush(wallMs(s_));
  return st;
}

void Saver::takeFilesBack() {
  store_->forgetFiles();
  store_->holdFolds(false);
  {
    MutexLock lock(mu_);
    files_ = Files::Ours;
  }
  if (s_.history) s_.history->forgetFiles();
  // The other process may have made a copy and removed the files this one appended to:
  // a history file of its own again, which follows whatever copy is there.
  if (s_.backup)
    if (Status st = s_.backup->open(wallMs(s_)); !st.ok()) s_.log("Backup: " + st.message());
}

Status Saver::waitFor(uint64_t ticket, const std::function<Saved()>& save) {
  for (;;) {
    {
      MutexLock lock(mu_);
      while (saved_ < ticket && saving_) done_.wait(mu_);
      if (saved_ >= ticket) return statusOf(ticket);
      saving_ = true;
    }
    // This thread leads the save. However it ends, an exception included, the lead is
    // given up and the waiters are woken, so that one of them can take it.
    ScopeExit giveUp([this] { giveUpLead(); });
    Saved saved = save();
    MutexLock lock(mu_);
    saved_ = saved.upTo;
    recent_.push_back(std::move(saved));
    if (recent_.size() > kRemembered) recent_.pop_front();
  }
}

void Saver::lead(const std::function<void()>& f) {
  {
    MutexLock lock(mu_);
    while (saving_) done_.wait(mu_);
    saving_ = true;
  }
  ScopeExit giveUp([this] { giveUpLead(); });
  f();
}

Status Saver::statusOf(uint64_t ticket) const {
  for (const Saved& o : recent_)
    if (o.upTo >= ticket) return o.status;
  return {};  // older than anything remembered: it was saved long ago
}

void Saver::giveUpLead() {
  MutexLock lock(mu_);
  saving_ = false;
  done_.notifyAll();
}

Saver::Saved Saver::leadSave(const std::function<size_t(DB&)>& stage, const std::function<Status()>& write) {
  const auto start = std::chrono::steady_clock::now();
  uint64_t upTo, taken;
  size_t bytes;
  {
    MutexLock world(s_.mu);
    upTo = s_.changes;
    taken = upTo - std::exchange(taken_, upTo);
    // Before the store takes the noted changes, which history reads too.
    if (s_.history) s_.history->stage(s_.db, s_.clock().ms);
    bytes = stage(s_.db);
  }
  Status st = write();
  // Handed over once on the disk; the history's flush writes it, off this reply's path.
  if (s_.history) s_.history->written(st.ok());
  s_.metrics.save(st.ok(), metrics::secondsSince(start), bytes, taken);
  if (store_->full()) {
    MutexLock lock(mu_);
    if (fold_ == Fold::Idle && files_ == Files::Ours) fold_ = Fold::Due;
  }
  return {upTo, std::move(st)};
}

Saver::Saved Saver::leadSave() {
  return leadSave([this](DB& db) { return store_->stage(db); }, [this] { return store_->write(); });
}

uint64_t Saver::takeTicket() {
  MutexLock lock(s_.mu);
  return changed(s_);
}

Status Saver::runFold() {
  Host host(*this);
  return store_->fold(host);
}

void Saver::foldInBackground() {
  MutexLock lock(mu_);
  if (fold_ != Fold::Due) return;
  fold_ = Fold::Running;
  // The previous fold's thread has ended, or is past its last use of mu_.
  if (folder_.joinable()) folder_.join();
  folder_ = std::thread([this] {
    runRound(s_.log, "fold", [this] {
      if (Status st = runFold(); !st.ok()) s_.log(st.message());
    });
    MutexLock lock(mu_);
    fold_ = Fold::Idle;
  });
}

void Saver::joinFold() {
  std::thread folder;
  {
    MutexLock lock(mu_);
    folder = std::move(folder_);
  }
  if (folder.joinable()) folder.join();
}

}  // namespace vrd::api
