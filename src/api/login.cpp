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

Player& registerPlayer(Server& s, const std::string& name, const std::string& password, bool owner, Time now) {
  std::string salt = uid(*s.rnd);
  std::string soulID = uid(*s.rnd);
  Player p;
  p.Name = name;
  p.Salt = std::move(salt);
  p.Hash = digest(password, p.Salt);
  p.Coins = 1000;
  p.Souls = {Soul{soulID, "Goku", 2, "Phantom", 1}};
  p.Active = soulID;
  p.HP = 100;
  p.Energy = 100;
  p.X = 125;
  p.Z = 125;
  p.Owner = owner;
  p.Admin = owner;
  Player& stored = s.db.Players.insert_or_assign(name, std::move(p)).first->second;
  audit(s.db, "Conta criada: " + name, now);
  return stored;
}

// The request after its body was read, under the world lock. A saved change sets ticket.
Response loginLocked(Server& s, const Req& req, uint64_t& ticket) {
  Response rs;
  std::lock_guard lock(s.mu);
  const Time now = s.clock();
  const int64_t t = now.sec();
  std::string name = lower(req.Name);
  if (!validName(name) || req.Password.size() < 8 || req.Password.size() > 128) {
    fail(rs, 400, kBadName);
    return rs;
  }

  Player* p = find(s.db.Players, name);
  if (p) {
    if (!eq(digest(req.Password, p->Salt), p->Hash)) {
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
    p = &registerPlayer(s, name, req.Password, owner, now);
  }

  if (t < p->Ban) {
    fail(rs, 403, std::string(kBannedUntil) + rfc3339Local(p->Ban));
    return rs;
  }
  size_t online = 0;
  for (const auto& [n, other] : s.db.Players)
    if (other.Name != name && other.LastSeen > t - kOnlineWindow) ++online;
  if (online >= kOnlineLimit) {
    fail(rs, 409, kFull);
    return rs;
  }

  std::erase_if(s.sessions, [&](const auto& e) { return e.second.Name == name || e.second.Expires < t; });
  std::string token = uid(*s.rnd);
  s.sessions.emplace(token, Session{name, t + kSessionLife});
  p->LastSeen = t;

  ticket = s.commits.changed();
  reply(rs, [&](json::Writer& w) {
    w.beginObject().key("config");
    write(w, s.db.Config);
    w.key("player");
    writePublic(w, *p);
    w.field("protocol", 1).field("token", token).endObject();
  });
  return rs;
}

}  // namespace

Response login(Server& s, const Request& rq) {
  Response rs;
  Req req;
  if (!decode(rq, rs, req)) return rs;
  uint64_t ticket = 0;
  rs = loginLocked(s, req, ticket);
  return committed(s, std::move(rs), ticket);
}

}  // namespace vrd::api
