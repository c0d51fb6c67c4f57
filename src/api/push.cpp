#include "api/push.hpp"

#include <algorithm>
#include <vector>

#include "json/bind.hpp"

namespace vrd::api {

namespace {

struct FirstMessage {
  std::string token;
};

// The first message's token; empty when the message holds none (not JSON, not an
// object, no "token" or not a text), which a poll sees as a missing header.
std::string tokenOf(std::string_view message) {
  static const json::Record<FirstMessage> kForm(
      "FirstMessage", {{"token", &json::stringSink(), [](FirstMessage& m) -> void* { return &m.token; }}});
  FirstMessage m;
  if (!json::readFirst(message, {&kForm, &m, nullptr}).empty()) return {};
  return m.token;
}

// The session key a poll with this header would look up.
std::string sessionOf(std::string_view authorization) {
  if (authorization.starts_with("Bearer ")) authorization.remove_prefix(7);
  return std::string(authorization);
}

Request pollOf(const std::string& authorization) {
  Request rq;
  rq.method = "GET";
  rq.path = "/api/state";
  rq.authorization = authorization;
  return rq;
}

// Forgets the streams whose connection is gone or that were ended.
void prune(Server& s) REQUIRES(s.mu) {
  std::erase_if(s.streams, [](const std::shared_ptr<Stream>& st) { return st->ended || st->sink->closed; });
}

void endStream(Stream& st, StreamEnd code, std::string reason) {
  st.ended = true;
  st.sink->end(code, std::move(reason));
}

}  // namespace

std::string openStream(Server& s, std::string_view firstMessage, std::shared_ptr<StreamSink> sink) {
  auto st = std::make_shared<Stream>();
  st->authorization = tokenOf(firstMessage);
  st->session = sessionOf(st->authorization);
  st->sink = std::move(sink);
  // Without a token a poll is refused too; the lookup below says so in its words.
  Response rs;
  std::string error;
  MutexLock lock(s.mu);
  stateLocked(s, pollOf(st->authorization), rs, error);
  if (!error.empty()) return error;
  prune(s);
  for (auto& older : s.streams)
    if (older->session == st->session) endStream(*older, StreamEnd::Normal, "");
  prune(s);
  st->last = rs.body;
  st->sink->send(std::move(rs.body));
  s.streams.push_back(std::move(st));
  return {};
}

void pushAfterTick(Server& s) {
  std::vector<std::shared_ptr<Stream>> open;
  {
    MutexLock lock(s.mu);
    prune(s);
    if (s.streams.empty()) return;
    open = s.streams;
  }
  Response rs;  // its body's buffer serves every stream in turn
  for (const auto& st : open) {
    std::string error;
    {
      MutexLock lock(s.mu);
      if (st->ended || st->sink->closed) continue;
      stateLocked(s, pollOf(st->authorization), rs, error);
      if (!error.empty()) {
        endStream(*st, StreamEnd::Policy, error);
        continue;
      }
      if (rs.body == st->last) continue;  // nothing the player sees has changed
      st->last = rs.body;
    }
    st->sink->send(rs.body);
  }
}

void pushAfterAction(Server& s, const Request& rq, std::string_view action, bool done) {
  const std::string session = sessionOf(rq.authorization);
  auto it = std::find_if(s.streams.begin(), s.streams.end(), [&](const std::shared_ptr<Stream>& st) {
    return st->session == session && !st->ended && !st->sink->closed;
  });
  if (it == s.streams.end()) return;
  Stream& st = **it;
  // Named for the client, which then knows not to fall back to polling.
  if (action == "logout" && done) return endStream(st, StreamEnd::Normal, "logout");
  Response rs;
  std::string error;
  stateLocked(s, pollOf(st.authorization), rs, error);
  if (!error.empty()) return endStream(st, StreamEnd::Policy, error);
  st.last = rs.body;
  st.sink->send(std::move(rs.body));
}

}  // namespace vrd::api
