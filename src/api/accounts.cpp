/*
 * Turns a password into its stored form and a request's bearer token into a player, and tracks who
 * is online. auth() follows the token to a session, the session's name to a player, and marks that
 * player seen only once every check has passed. The names gathered in s.seen are shared state:
 * markSeen() adds them, while onlinePlayers() and onlineViews() drop stale ones as they read.
 */
#include "api/accounts.hpp"

// The digest runs one SHA-256 block per round; the one-block API is the fastest way to
// hash a fixed 32-byte message, and OpenSSL still ships it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstring>

#include "api/envelope.hpp"
#include "base/random.hpp"

namespace vrd::api {

std::string digest(std::string_view password, std::string_view salt) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, salt.data(), salt.size());
  SHA256_Update(&ctx, ":", 1);
  SHA256_Update(&ctx, password.data(), password.size());
  unsigned char d[32];
  SHA256_Final(d, &ctx);

  // Each later round hashes exactly 32 bytes: one padded block, its tail fixed.
  unsigned char block[64] = {};
  block[32] = 0x80;
  block[62] = 0x01;  // message length: 256 bits
  // The initial state is computed once and copied in each round, which spares an SHA256_Init per
  // round.
  static const SHA256_CTX iv = [] {
    SHA256_CTX c;
    SHA256_Init(&c);
    return c;
  }();
  std::memcpy(block, d, 32);
  for (int round = 0; round < 120000; ++round) {
    // SHA256_Transform adds to the state it finds, so without this reset the rounds would chain
    // into one long message instead of separate hashes.
    ctx = iv;
    SHA256_Transform(&ctx, block);
    // The state words go back big-endian over bytes 0 to 31 only, so the padding in bytes 32 to 63
    // stays valid for the next round.
    for (int i = 0; i < 8; ++i) {
      uint32_t h = ctx.h[i];
      block[4 * i] = static_cast<unsigned char>(h >> 24);
      block[4 * i + 1] = static_cast<unsigned char>(h >> 16);
      block[4 * i + 2] = static_cast<unsigned char>(h >> 8);
      block[4 * i + 3] = static_cast<unsigned char>(h);
    }
  }
  return hex({block, 32});
}

bool eq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    if (p[i] < 0x80) {
      char c = static_cast<char>(p[i]);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0xFFFD;
    utf8proc_ssize_t n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // A malformed byte becomes U+FFFD and is skipped alone, so the loop always advances: a lone C3
    // yields EF BF BD.
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    i += static_cast<size_t>(n);
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
  }
  return out;
}

bool withoutAdminKey(const Server& s, const Request& rq, Response& rs) {
  if (eq(rq.adminKey, s.admin)) return false;
  fail(rs, 403, "Chave inválida");
  return true;
}

Player* auth(Server& s, const Request& rq, Time now, std::string& error) {
  std::string_view token = rq.authorization;
  if (token.size() >= 7 && token.substr(0, 7) == "Bearer ") token.remove_prefix(7);
  const int64_t t = now.sec();
  auto it = s.sessions.find(std::string(token));
  // A session still works during the second equal to Expires; a ban, below, has already ended at
  // its own second.
  if (it == s.sessions.end() || t > it->second.Expires) {
    error = "Sessão expirada";
    return nullptr;
  }
  Player* p = find(s.db.Players, it->second.Name);
  if (!p || p->Ban > t) {
    error = "Acesso bloqueado";
    return nullptr;
  }
  if (!recentlySeen(*p, t)) {
    size_t online = 0;
    // The caller is left out of the count: with 19 others online it enters as the twentieth, with
    // 20 it is refused.
    for (const Player* other : onlineViews(s, t))
      if (other != p) ++online;
    if (online >= kOnlineLimit) {
      error = "Servidor lotado";
      return nullptr;
    }
  }
  markSeen(s, *p, t);
  return p;
}

void markSeen(Server& s, Player& p, int64_t now) {
  p.LastSeen = now;
  // Keeping names unique here stops the online lists from repeating a player.
  if (std::find(s.seen.begin(), s.seen.end(), p.Name) == s.seen.end()) s.seen.push_back(p.Name);
}

std::vector<Player*> onlinePlayers(Server& s, int64_t now) {
  std::vector<Player*> out;
  // One pass both prunes and collects: returning true forgets the name.
  std::erase_if(s.seen, [&](const std::string& name) {
    s.mu.assertHeld();
    Player* p = find(s.db.Players, name);
    if (!p || !online(*p, now)) return true;
    out.push_back(p);
    return false;
  });
  return out;
}

std::vector<const Player*> onlineViews(Server& s, int64_t now) {
  std::vector<const Player*> out;
  out.reserve(s.seen.size());
  const auto& players = s.db.Players;
  std::erase_if(s.seen, [&](const std::string& name) {
    auto it = players.find(name);
    if (it == players.end() || !online(it->second, now)) return true;
    out.push_back(&it->second);
    return false;
  });
  return out;
}

}  // namespace vrd::api
