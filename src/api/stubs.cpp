// Handlers not built yet answer plainly instead of failing to link.
#include "api/envelope.hpp"
#include "api/action.hpp"
#include "api/server.hpp"

namespace vrd::api {

Response adminAPI(Server&, const Request&) {
  Response rs;
  rs.status = 404;
  rs.contentType = "text/plain; charset=utf-8";
  rs.body = "404 page not found\n";
  return rs;
}

Response action(Server&, const Request&) {
  Response rs;
  fail(rs, 501, "Indisponível");
  return rs;
}

void settleDowned(Player& p, int64_t now) {
  if (p.DownedUntil != 0 && now >= p.DownedUntil) {
    p.DownedUntil = 0;
    p.X = 125;
    p.Z = 125;
    p.SavedForm = 0;
    p.SpawnUntil = now + 15;
  }
}

}  // namespace vrd::api
