// The connections being served, as an orderly stop sees them: the ones between
// requests are closed at once, the ones inside a request once their reply is written,
// and whatever is left when the grace period ends is closed as it stands.
#pragma once
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <unordered_set>

#include "base/mutex.hpp"
#include "net/channel.hpp"

namespace vrd::net {

// One connection. Its channel and busy flag are touched only on its executor, the I/O
// thread.
struct Live {
  std::unique_ptr<Channel> channel;
  boost::asio::any_io_executor executor;
  bool busy = false;  // from a request's headers until its reply is written
  // Set while the connection is a stream: how a stop ends it, in place of a close.
  std::function<void()> onStop;
};

class Connections {
 public:
  std::shared_ptr<Live> open(std::unique_ptr<Channel> channel, boost::asio::any_io_executor executor) EXCLUDES(mu_);
  void closed(const std::shared_ptr<Live>& live) EXCLUDES(mu_);

  // True once a stop began: a connection closes after its current reply.
  bool stopping() const { return stopping_; }

  // Begins the stop and closes every connection that is between requests.
  void stop() EXCLUDES(mu_);
  // Ends a stop that paused serving rather than ending it: connections opened from now
  // on serve as many requests as they like again.
  void resume() { stopping_ = false; }
  // Closes every connection, busy or not.
  void closeAll() EXCLUDES(mu_);
  // Waits until no connection is left; false when the deadline came first.
  bool waitEmpty(std::chrono::steady_clock::time_point deadline) EXCLUDES(mu_);

 private:
  void closeEach(bool busyToo) EXCLUDES(mu_);

  std::atomic<bool> stopping_{false};
  Mutex mu_;
  CondVar emptied_;
  std::unordered_set<std::shared_ptr<Live>> live_ GUARDED_BY(mu_);
};

}  // namespace vrd::net
