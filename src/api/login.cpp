// POST /api/login: registration and login. The order of the checks is part of the
// behaviour; an account created by registration stays even when a later check refuses.
#include <optional>

#include "api/accounts.hpp"
#include "api/envelope.hpp"
#include "api/refusals.hpp"
#include "api/view.hpp"
#include "guard/login_guard.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::api {

namespace {

constexpr std::string_view kBadName = "Nome 3–24 caracteres; senha 8–128 caracteres";
constexpr std::string_view kBadCredentials = "Credenciais inválidas";
constexpr std::string_view kBadInvite = "Convite inválido";
constexpr std::string_view kOwnerTaken = "Proprietário já registrado";
constexpr std::string_view kBannedUntil = "Acesso bloqueado até ";
constexpr std::string_view kFull = "Servidor lotado";
constexpr int64_t kSessionLife = 86400;

// ^[a-zA-Z0-9_-]{3,24}$
bool validName(std::string_view n) {
  if (n.size() < 3 || n.size() > 24) return false;
  for (char c : n)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// The password digest is the slow part of a login (120001 SHA-256 rounds). It is
// computed without the world lock, on the digest pool, from what the world held a moment
// earlier (a new account's salt is drawn then, under the lock like every draw); under
// the lock the login uses it only if the account is still as it was, and otherwise
// starts again, so every reply is the one a fully locked login would give.
struct Prepared {
  bool existing = false;  // the account existed when the digest was computed
  std::string salt;       // its salt, or the new account's
  std::string soulID;     // the new account's starting soul
  std::string hash;       // digest of the password with salt; empty when not computed
  bool reserved = false;  // holds a place among the source's registrations
};

// The digest, timed for the operators.
std::string timedDigest(Server& s, std::string_view password, std::string_view salt) {
  const auto started = metrics::Clock::now();
  std::string d = digest(password, salt);
  s.metrics.digest(metrics::secondsSince(started));
  return d;
}

// Before the lock: the digest the login will most likely need. False, with rs written,
// when the source has used up its registrations or the digest pool is full.
bool prepare(Server& s, const std::string& name, const Req& req, const std::string& source, Prepared& pre, Response& rs,
             metrics::Login& throttled) EXCLUDES(s.mu) {
  pre = Prepared{};
  {
    MutexLock lock(s.mu);
    if (const Player* p = find(s.db.Players, name)) {
      pre.existing = true;
      pre.salt = p->Salt;
    } else if (s.db.Config.Public || eq(req.Code, s.invite) || eq(req.Code, s.ownerCode)) {
      pre.salt = uid(*s.rnd);
      pre.soulID = uid(*s.rnd);
    } else {
      return true;  // refused anyway: spend nothing on it
    }
  }
  if (!pre.existing) {
    if (guard::Admission a = s.guard.reserveRegistration(source); !a) {
      refuse(rs, a);
      throttled = metrics::Login::ThrottledRegistration;
      return false;
    }
    pre.reserved = true;
  }
  std::optional<std::string> hash =
      s.guard.digests.run([&s, &req, salt = pre.salt] { return timedDigest(s, req.Password, salt); });
  if (!hash) {
    refuseBusy(rs);
    throttled = metrics::Login::Busy;
    return false;
  }
  pre.hash = std::move(*hash);
  return true;
}

Player& registerPlayer(Server& s, const std::string& name, const std::string& password, bool owner, Time now,
                       Prepared& pre) REQUIRES(s.mu) {
  if (pre.existing || pre.hash.empty()) {  // the world moved on: draw and digest here
    pre.salt = uid(*s.rnd);
    pre.soulID = uid(*s.rnd);
    pre.hash = timedDigest(s, password, pre.salt);
  }
  const std::string& soulID = pre.soulID;
  Player p;
  p.Name = name;
  p.Salt = pre.salt;
  p.Hash = pre.hash;
  p.Coins = 1000;
  p.Souls = {Soul{soulID, "Goku", 2, "Phantom", 1}};
  p.Active = soulID;
  p.HP = 100;
  p.Energy = 100;
  moveToSpawn(p);
  p.Owner = owner;
  p.Admin = owner;
  Player& stored = s.db.Players.insert_or_assign(name, std::move(p)).first->second;
  audit(s.db, "Conta criada: " + name, now);
  return stored;
}

// Takes the limits' verdict on one admitted attempt, whatever way the login ends.
class Attempt {
 public:
  Attempt(Server& s, std::string_view name, std::string_view source) : s_(s), name_(name), source_(source) {}
  ~Attempt() {
    if (pre.reserved && !created) s_.guard.releaseRegistration(source_);
    s_.guard.settle(name_, source_, outcome);
  }
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  Prepared pre;
  bool created = false;
  guard::Outcome outcome = guard::Outcome::Unchecked;

 private:
  Server& s_;
  std::string_view name_, source_;
};

// The session of a player whose credentials passed, unless a ban or a full server
// refuses it: the reply with the token, and the change to save.
void openSession(Server& s, const std::string& name, Player& p, int64_t t, Locked& done) REQUIRES(s.mu) {
  Response& rs = done.reply;
  if (t < p.Ban) {
    fail(rs, 403, std::string(kBannedUntil) + rfc3339Local(p.Ban));
    return;
  }
  size_t online = 0;
  for (const Player* other : onlinePlayers(s, t))
    if (other->Name != name) ++online;
  if (online >= kOnlineLimit) {
    fail(rs, 409, kFull);
    return;
  }

  std::erase_if(s.sessions, [&](const auto& e) { return e.second.Name == name || e.second.Expires < t; });
  std::string token = uid(*s.rnd);
  s.sessions.emplace(token, LoginSession{name, t + kSessionLife});
  markSeen(s, p, t);

  done.ticket = changed(s);
  reply(rs, [&](json::Writer& w) {
    s.mu.assertHeld();
    w.beginObject().key("config").raw(s.configText.of(s.db.Config)).key("player");
    writePublic(w, p);
    w.field("protocol", 1).field("token", token).endObject();
  });
}

// The request after its body was read; what it found goes to the attempt (a new
// account, whether the credentials were wrong). With mayRetry, a digest that no longer
// fits the world ends it with nothing, to prepare again; without, the digest is computed
// here, under the lock (a last resort, for a world that keeps moving).
std::optional<Locked> loginLocked(Server& s, const Req& req, const std::string& name, Attempt& attempt, bool mayRetry)
    REQUIRES(s.mu) {
  Prepared& pre = attempt.pre;
  Locked done;
  Response& rs = done.reply;
  const Time now = s.clock();
  const int64_t t = now.sec();

  Player* p = find(s.db.Players, name);
  if (p) {
    const bool fresh = pre.existing && !pre.hash.empty() && p->Salt == pre.salt;
    if (!fresh && mayRetry) return std::nullopt;
    if (!eq(fresh ? pre.hash : timedDigest(s, req.Password, p->Salt), p->Hash)) {
      fail(rs, 403, kBadCredentials);
      attempt.outcome = guard::Outcome::Failed;
      return done;
    }
    attempt.outcome = guard::Outcome::Succeeded;
  } else {
    if (!s.db.Config.Public && !eq(req.Code, s.invite) && !eq(req.Code, s.ownerCode)) {
      fail(rs, 403, kBadInvite);
      attempt.outcome = guard::Outcome::Failed;  // a guessed code is a guessed secret too
      return done;
    }
    bool owner = eq(req.Code, s.ownerCode);
    if (owner) {
      for (const auto& [n, other] : s.db.Players)
        if (other.Owner) {
          fail(rs, 403, kOwnerTaken);
          return done;
        }
    }
    if ((pre.existing || pre.hash.empty()) && mayRetry) return std::nullopt;
    p = &registerPlayer(s, name, req.Password, owner, now, pre);
    attempt.created = true;
  }

  openSession(s, name, *p, t, done);
  return done;
}

// How many times a login digests again when the world moved on meanwhile.
constexpr int kPrepareTries = 3;

// What a login settles with neither the world nor a digest: the method, the body, and
// the rules of names and passwords. False when refused, with rs written.
bool readLogin(const Request& rq, Response& rs, Req& req, std::string& name) {
  if (!decode(rq, rs, req)) return false;
  name = lower(req.Name);
  if (!validName(name) || req.Password.size() < 8 || req.Password.size() > 128) {
    fail(rs, 400, kBadName);
    return false;
  }
  return true;
}

metrics::Login throttledAs(guard::Throttled reason) {
  return reason == guard::Throttled::Account   ? metrics::Login::ThrottledAccount
         : reason == guard::Throttled::Address ? metrics::Login::ThrottledAddress
                                               : metrics::Login::ThrottledRegistration;
}

Response answer(Server& s, const Request& rq, bool& created, metrics::Login& throttled) {
  Response rs;
  Req req;
  std::string name;
  if (!readLogin(rq, rs, req, name)) return rs;
  const std::string source = s.guard.source(rq.peer, rq.forwardedFor);
  if (guard::Admission a = s.guard.admit(name, source); !a) {
    refuse(rs, a);
    throttled = throttledAs(a.reason);
    return rs;
  }
  Attempt attempt(s, name, source);
  for (int tries = 1;; ++tries) {
    if (attempt.pre.reserved) s.guard.releaseRegistration(source);
    if (!prepare(s, name, req, source, attempt.pre, rs, throttled)) return rs;
    std::optional<Response> answered = runAndCommit(s, [&] {
      s.mu.assertHeld();
      return loginLocked(s, req, name, attempt, tries < kPrepareTries);
    });
    if (answered) {
      created = attempt.created;
      return std::move(*answered);
    }
  }
}

}  // namespace

Response login(Server& s, const Request& rq) {
  bool created = false;
  auto throttled = metrics::Login::Ok;
  Response rs = answer(s, rq, created, throttled);
  holdAfterRefusal(s.guard, rq, rs);
  using metrics::Login;
  s.metrics.login(throttled != Login::Ok ? throttled
                  : rs.status == 200     ? (created ? Login::Registered : Login::Ok)
                  : rs.status >= 500     ? Login::Failed
                                         : Login::Refused);
  return rs;
}

// A flood of guesses costs the I/O thread one parse each, and no hop to a worker: what
// is refused before the world is answered here, and only the rest goes on.
bool loginAtOnce(Server& s, const Request& rq, Response& rs) {
  Req req;
  std::string name;
  if (!readLogin(rq, rs, req, name)) {
    s.metrics.login(metrics::Login::Refused);
    return true;
  }
  std::optional<guard::Admission> a = s.guard.checkAtOnce(name, s.guard.source(rq.peer, rq.forwardedFor));
  if (!a || *a) return false;
  refuse(rs, *a);
  holdAfterRefusal(s.guard, rq, rs);
  s.metrics.login(throttledAs(a->reason));
  return true;
}

}  // namespace vrd::api
