#include "net/connections.hpp"

#include <boost/asio/post.hpp>

namespace vrd::net {

std::shared_ptr<Live> Connections::open(std::unique_ptr<Channel> channel, boost::asio::any_io_executor executor) {
  auto live = std::make_shared<Live>(Live{std::move(channel), std::move(executor), false, {}});
  MutexLock lock(mu_);
  live_.insert(live);
  return live;
}

void Connections::closed(const std::shared_ptr<Live>& live) {
  MutexLock lock(mu_);
  live_.erase(live);
  if (live_.empty()) emptied_.notifyAll();
}

void Connections::stop() {
  stopping_ = true;
  closeEach(false);
}

void Connections::closeAll() { closeEach(true); }

void Connections::closeEach(bool busyToo) {
  MutexLock lock(mu_);
  for (const auto& live : live_)
    // On the connection's own executor, after whatever it is doing now. A connection that
    // checks stopping() before this runs ends by itself.
    boost::asio::post(live->executor, [live, busyToo] {
      if (!busyToo && live->onStop)
        live->onStop();
      else if (busyToo || !live->busy)
        live->channel->close();
    });
}

bool Connections::waitEmpty(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(mu_);
  while (!live_.empty())
    if (!emptied_.waitUntil(mu_, deadline)) return live_.empty();
  return true;
}

}  // namespace vrd::net
