#include "api/commit.hpp"

#include <utility>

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

Status Committer::outcomeFor(uint64_t ticket) const {
  for (const Outcome& o : recent_)
    if (o.upTo >= ticket) return o.status;
  return {};  // older than anything remembered: it was saved long ago
}

Status Committer::wait(uint64_t ticket, const std::function<Outcome()>& save) {
  for (;;) {
    {
      MutexLock lock(mu_);
      while (saved_ < ticket && saving_) done_.wait(mu_);
      if (saved_ >= ticket) return outcomeFor(ticket);
      saving_ = true;
    }
    // This thread leads the save. However it ends, an exception included, the lead is
    // given up and the waiters are woken, so that one of them can take it.
    ScopeExit giveUp([this] { giveUpLead(); });
    Outcome outcome = save();
    MutexLock lock(mu_);
    saved_ = outcome.upTo;
    recent_.push_back(std::move(outcome));
    if (recent_.size() > kRemembered) recent_.pop_front();
  }
}

void Committer::lead(const std::function<void()>& f) {
  {
    MutexLock lock(mu_);
    while (saving_) done_.wait(mu_);
    saving_ = true;
  }
  ScopeExit giveUp([this] { giveUpLead(); });
  f();
}

void Committer::giveUpLead() {
  MutexLock lock(mu_);
  saving_ = false;
  done_.notifyAll();
}

void Commits::joinFold() {
  MutexLock lock(folderMu);
  if (folder.joinable()) folder.join();
}

}  // namespace vrd::api
