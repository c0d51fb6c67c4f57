#include "api/push.hpp"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "api/accounts.hpp"
#include "api/action.hpp"
#include "api/envelope.hpp"
#include "json/bind.hpp"
#include "world/fields.hpp"

namespace vrd::api {

namespace {

struct FirstMessage {
  std::string token;
  bool delta = false;
};

// The first message's token and wish for deltas; no token when the message holds none
// (not JSON, not an object, no "token" or not a text), which a poll sees as a missing
// header, and full snapshots when it does not say true.
FirstMessage firstOf(std::string_view message) {
  static const json::Record<FirstMessage> kForm(
      "FirstMessage", {{"token", &json::stringSink(), [](FirstMessage& m) -> void* { return &m.token; }},
                       {"delta", &json::boolSink(), [](FirstMessage& m) -> void* { return &m.delta; }}});
  FirstMessage m;
  if (!json::readFirst(message, {&kForm, &m, nullptr}).empty()) return {};
  return m;
}

// What a later message says beside its action: the number it ties its reply to, and
// whether it asks for the whole snapshot again.
struct LaterMessage {
  int64_t call = 0;
  bool resync = false;
  bool probe = false;
};

LaterMessage laterOf(std::string_view message) {
  static const json::Record<LaterMessage> kForm(
      "LaterMessage", {{"call", &json::intSink(), [](LaterMessage& m) -> void* { return &m.call; }},
                       {"resync", &json::boolSink(), [](LaterMessage& m) -> void* { return &m.resync; }},
                       {"probe", &json::boolSink(), [](LaterMessage& m) -> void* { return &m.probe; }}});
  LaterMessage m;
  if (!json::readFirst(message, {&kForm, &m, nullptr}).empty()) return {};
  return m;
}

Request actionOf(const std::string& authorization, std::string_view message) {
  Request rq;
  rq.method = "POST";
  rq.path = "/api/action";
  rq.authorization = authorization;
  rq.body = message;
  rq.bodyTooLarge = message.size() > kBodyLimit;
  return rq;
}

// The small reply: the call's number, and the HTTP reply's error text and status when
// it has them.
std::string replyOf(int64_t call, const Response& rs) {
  std::string out = "{\"call\":" + std::to_string(call);
  if (rs.status == 200) return out + ",\"ok\":true}";
  std::string_view body = rs.body;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  if (body.starts_with("{\"error\":") && body.ends_with('}')) {
    out += ',';
    out += body.substr(1, body.size() - 2);
  }
  return out + ",\"status\":" + std::to_string(rs.status) + "}";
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
  std::erase_if(s.streams.open, [](const std::shared_ptr<Stream>& st) { return st->ended || st->sink->closed; });
}

// The bytes of every saved field of v, in field order.
template <class T>
void fingerprint(std::string& out, const T& v) {
  if constexpr (Recorded<T>) {
    forEachIndex<T>([&](auto i) {
      constexpr auto f = fieldAt<T, decltype(i)::value>;
      if constexpr (f.saved()) fingerprint(out, v.*f.member);
    });
  } else if constexpr (requires { v.isNull(); }) {
    out.push_back(v.isNull() ? 'n' : 'l');
    fingerprint(out, static_cast<int64_t>(v.size()));
    for (const auto& e : v) fingerprint(out, e);
  } else if constexpr (std::is_same_v<T, std::string>) {
    fingerprint(out, static_cast<int64_t>(v.size()));
    out += v;
  } else {
    static_assert(std::is_arithmetic_v<T>);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
}

// What the player's own view (and effective level) is made of: every saved field, a
// few more than the view shows, and the test soul. Equal prints, equal views; far
// cheaper to make than the view's JSON, which a tick would otherwise write for every
// stream.
void viewPrint(std::string& out, const Player& p) {
  out.clear();
  fingerprint(out, p);
  out.push_back(p.Trial ? 't' : '-');
  if (p.Trial) fingerprint(out, *p.Trial);
}

void endStream(Stream& st, StreamEnd code, std::string reason) {
  st.ended = true;
  st.sink->end(code, std::move(reason));
}

}  // namespace

std::string openStream(Server& s, std::string_view firstMessage, std::shared_ptr<StreamSink> sink,
                       std::string* authorization) {
  auto st = std::make_shared<Stream>();
  const FirstMessage first = firstOf(firstMessage);
  st->authorization = first.token;
  st->session = sessionOf(st->authorization);
  st->sink = std::move(sink);
  // Without a token a poll is refused too; the lookup below says so in its words.
  Response rs;
  std::string error;
  MutexLock lock(s.mu);
  stateLocked(s, pollOf(st->authorization), rs, error);
  if (!error.empty()) return error;
  prune(s);
  for (auto& older : s.streams.open)
    if (older->session == st->session) endStream(*older, StreamEnd::Normal, "");
  prune(s);
  st->last = rs.body;
  st->sink->deltas = first.delta;
  if (authorization) *authorization = st->authorization;
  st->sink->send(std::move(rs.body));
  s.streams.open.push_back(std::move(st));
  return {};
}

namespace {

// Only a message that is no action: an action is never mistaken for a wish.
bool noAction(std::string_view message) {
  Req req;
  return readRequest(message, req).empty() && req.Action.empty();
}

}  // namespace

bool asksResync(std::string_view message) { return laterOf(message).resync && noAction(message); }
bool asksProbe(std::string_view message) { return laterOf(message).probe && noAction(message); }

void passLock(Server& s) { MutexLock lock(s.mu); }

bool passLockAtOnce(Server& s) {
  if (!s.mu.tryLock()) return false;
  MutexLock lock(s.mu, MutexLock::Adopt{});
  return true;
}

std::string streamAction(Server& s, const std::string& authorization, std::string_view message) {
  return replyOf(laterOf(message).call, actionWithoutView(s, actionOf(authorization, message)));
}

bool streamActionAtOnce(Server& s, const std::string& authorization, std::string_view message, std::string& reply) {
  Response rs;
  if (!actionWithoutViewAtOnce(s, actionOf(authorization, message), rs)) return false;
  reply = replyOf(laterOf(message).call, rs);
  return true;
}

void pushAfterTick(Server& s) {
  // One hold of the lock for every stream: a tick's snapshots are made back to back, and
  // the actions and polls that come meanwhile wait once, not once per stream.
  MutexLock lock(s.mu);
  prune(s);
  if (s.streams.open.empty()) return;
  // What every snapshot shares, once for all of them: unchanged since the last tick and
  // with an unchanged own view, a player's snapshot is the one sent last.
  std::string shared;
  stateShared(s, s.clock().sec(), shared);
  if (shared != s.streams.shared) {
    s.streams.shared = std::move(shared);
    ++s.streams.generation;
  }
  const uint64_t generation = s.streams.generation;
  Response rs;  // its body's buffer serves every stream in turn
  std::string view;
  for (const auto& st : s.streams.open) {
    if (st->ended || st->sink->closed) continue;
    // The session is checked, and the player seen, as a poll would; a player whose
    // downed time has run out gets up in the snapshot, so that one is made.
    const Time now = s.clock();
    std::string error;
    Player* me = auth(s, pollOf(st->authorization), now, error);
    if (!me) {
      endStream(*st, StreamEnd::Policy, error);
      continue;
    }
    const bool settles = me->DownedUntil != 0 && now.sec() >= me->DownedUntil;
    viewPrint(view, *me);
    if (!settles && !st->dirty && st->generation == generation && view == st->view) continue;
    stateLocked(s, pollOf(st->authorization), rs, error);
    if (!error.empty()) {
      endStream(*st, StreamEnd::Policy, error);
      continue;
    }
    st->dirty = false;
    st->generation = generation;
    if (settles) viewPrint(view, *me);
    st->view = view;
    if (rs.body == st->last) continue;  // nothing the player sees has changed
    st->last = rs.body;
    st->sink->send(rs.body);
  }
}

void pushAfterAction(Server& s, const Request& rq, std::string_view action, bool done) {
  const std::string session = sessionOf(rq.authorization);
  auto it = std::find_if(s.streams.open.begin(), s.streams.open.end(), [&](const std::shared_ptr<Stream>& st) {
    return st->session == session && !st->ended && !st->sink->closed;
  });
  if (it == s.streams.open.end()) return;
  Stream& st = **it;
  // Named for the client, which then knows not to fall back to polling.
  if (action == "logout" && done) return endStream(st, StreamEnd::Normal, "logout");
  Response rs;
  std::string error;
  stateLocked(s, pollOf(st.authorization), rs, error);
  if (!error.empty()) return endStream(st, StreamEnd::Policy, error);
  // Made between two ticks: the next tick makes it again rather than trust the
  // shared part it saw before.
  st.dirty = true;
  st.last = rs.body;
  st.sink->send(std::move(rs.body));
}

}  // namespace vrd::api
