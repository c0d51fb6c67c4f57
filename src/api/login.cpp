// POST /api/login: registration and login. The order of the checks is part of the
// behaviour; an account created by registration stays even when a later check refuses.
#include "api/accounts.hpp"
#include "api/envelope.hpp"
#include "api/view.hpp"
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
// computed without the world lock, from what the world held a moment earlier (a new
// account's salt is drawn then, under the lock like every draw); under the lock the
// login uses it only if the account is still as it was, and computes it again
// otherwise, so every reply is the one a fully locked login would give.
struct Prepared {
  bool existing = false;  // the account existed when the digest was computed
  std::string salt;       // its salt, or the new account's
  std::string soulID;     // the new account's starting soul
  std::string hash;       // digest of the password with salt; empty when not computed
};

// The digest, timed for the operators.
std::string timedDigest(Server& s, std::string_view password, std::string_view salt) {
  const auto started = metrics::Clock::now();
  std::string d = digest(password, salt);
  s.metrics.digest(metrics::secondsSince(started));
  return d;
}

Prepared prepare(Server& s, const std::string& name, const Req& req) EXCLUDES(s.mu) {
  Prepared pre;
  {
    MutexLock lock(s.mu);
    if (const Player* p = find(s.db.Players, name)) {
      pre.existing = true;
      pre.salt = p->Salt;
    } else if (s.db.Config.Public || eq(req.Code, s.invite) || eq(req.Code, s.ownerCode)) {
      pre.salt = uid(*s.rnd);
      pre.soulID = uid(*s.rnd);
    } else {
      return pre;  // refused anyway: spend nothing on it
    }
  }
  pre.hash = timedDigest(s, req.Password, pre.salt);
  return pre;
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

// The request after its body was read. A saved change sets ticket; a new account sets
// created.
Response loginLocked(Server& s, const Req& req, const std::string& name, Prepared& pre, uint64_t& ticket, bool& created)
    REQUIRES(s.mu) {
  Response rs;
  const Time now = s.clock();
  const int64_t t = now.sec();

  Player* p = find(s.db.Players, name);
  if (p) {
    const bool fresh = pre.existing && !pre.hash.empty() && p->Salt == pre.salt;
    if (!eq(fresh ? pre.hash : timedDigest(s, req.Password, p->Salt), p->Hash)) {
      fail(rs, 403, kBadCredentials);
      return rs;
    }
  } else {
    if (!s.db.Config.Public && !eq(req.Code, s.invite) && !eq(req.Code, s.ownerCode)) {
      fail(rs, 403, kBadInvite);
      return rs;
    }
    bool owner = eq(req.Code, s.ownerCode);
    if (owner) {
      for (const auto& [n, other] : s.db.Players)
        if (other.Owner) {
          fail(rs, 403, kOwnerTaken);
          return rs;
        }
    }
    p = &registerPlayer(s, name, req.Password, owner, now, pre);
    created = true;
  }

  if (t < p->Ban) {
    fail(rs, 403, std::string(kBannedUntil) + rfc3339Local(p->Ban));
    return rs;
  }
  size_t online = 0;
  for (const Player* other : onlinePlayers(s, t))
    if (other->Name != name) ++online;
  if (online >= kOnlineLimit) {
    fail(rs, 409, kFull);
    return rs;
  }

  std::erase_if(s.sessions, [&](const auto& e) { return e.second.Name == name || e.second.Expires < t; });
  std::string token = uid(*s.rnd);
  s.sessions.emplace(token, Session{name, t + kSessionLife});
  markSeen(s, *p, t);

  ticket = changed(s);
  reply(rs, [&](json::Writer& w) {
    s.mu.assertHeld();
    w.beginObject().key("config").raw(s.configText.of(s.db.Config)).key("player");
    writePublic(w, *p);
    w.field("protocol", 1).field("token", token).endObject();
  });
  return rs;
}

Response answer(Server& s, const Request& rq, bool& created) {
  Response rs;
  Req req;
  if (!decode(rq, rs, req)) return rs;
  // Checking the name and password needs nothing from the world.
  std::string name = lower(req.Name);
  if (!validName(name) || req.Password.size() < 8 || req.Password.size() > 128) {
    fail(rs, 400, kBadName);
    return rs;
  }
  Prepared pre = prepare(s, name, req);
  uint64_t ticket = 0;
  {
    MutexLock lock(s.mu);
    rs = loginLocked(s, req, name, pre, ticket, created);
  }
  return committed(s, std::move(rs), ticket);
}

}  // namespace

Response login(Server& s, const Request& rq) {
  bool created = false;
  Response rs = answer(s, rq, created);
  using metrics::Login;
  s.metrics.login(rs.status == 200   ? (created ? Login::Registered : Login::Ok)
                  : rs.status >= 500 ? Login::Failed
                                     : Login::Refused);
  return rs;
}

}  // namespace vrd::api
