// Request bodies on arbitrary bytes: the reader, the envelope around it, and the action
// that the body asks for.
//
// The reader and the envelope must agree, a refusal must be the fixed 400 reply, every
// text read must be UTF-8, and the decoded request, performed by a player of a small
// world, must leave that world whole.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/accounts.hpp"
#include "api/action.hpp"
#include "api/envelope.hpp"
#include "fixture.hpp"
#include "support.hpp"
#include "world/json_forms.hpp"
#include "world_checks.hpp"

namespace {

using namespace vrd;
using fuzz::validUtf8;

void checkTexts(const Req& req) {
  for (std::string_view s : {req.Name, req.Password, req.Code, req.Action, req.Target, req.ID})
    FUZZ_CHECK(validUtf8(s), "request text is not UTF-8", s);
  if (req.IDs)
    for (const std::string& s : *req.IDs) FUZZ_CHECK(validUtf8(s), "request id is not UTF-8", s);
  if (const auto& c = req.Config) {
    for (std::string_view s : {c->Version, c->News, c->Manifest})
      FUZZ_CHECK(validUtf8(s), "config text is not UTF-8", s);
    for (const auto& [hero, power] : c->Powers) FUZZ_CHECK(validUtf8(hero), "hero name is not UTF-8", hero);
  }
}

// Three players, a team that has invited bia and heard from her, and a trade with both
// offers made and bia's confirmation: most actions find what they need. Built once;
// each input starts from a copy.
struct World {
  Time now = fuzz::kStart;
  std::unique_ptr<api::Server> server = fuzz::newFuzzServer(&now, true);
  DB db;
  std::vector<FarmEnemy> farm;

  World() {
    server->rnd = std::make_unique<fuzz::InputRandom>(nullptr);
    Player& ana = fuzz::addPlayer(*server, "ana", now);
    Player& bia = fuzz::addPlayer(*server, "bia", now);
    fuzz::addPlayer(*server, "caio", now);
    ana.Admin = ana.Owner = true;
    for (Player* p : {&ana, &bia})
      for (int i = 0; i < 2; ++i) p->Souls.push_back(Soul{uid(*server->rnd), "Vegeta", 0, "Titan", 7});
    Team t{uid(*server->rnd), "ana", {"ana", "caio"}, {"bia"}, {"bia"}};
    ana.Team = server->db.Players["caio"].Team = t.ID;
    server->db.Teams[t.ID] = t;
    Trade tr{uid(*server->rnd), "ana", "bia", ana.Souls[1].ID, bia.Souls[1].ID, false, true, 3};
    server->db.Trades[tr.ID] = tr;
    db = server->db;
    farm = server->farm;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Req req;
  const bool read = readRequest(body, req).empty();

  api::Request rq;
  rq.method = "POST";
  rq.body = body;
  api::Response rs;
  Req decoded;
  FUZZ_CHECK(api::decode(rq, rs, decoded) == read, "envelope and reader disagree");
  if (!read) {
    FUZZ_CHECK(rs.status == 400 && rs.body == "{\"error\":\"JSON inválido\"}\n", "wrong refusal", rs.body);
    return 0;
  }
  checkTexts(req);

  // The caller is the player the body names in "name", else the administrator.
  static World w;
  w.server->db = w.db;
  w.server->farm = w.farm;
  w.server->rnd = std::make_unique<fuzz::InputRandom>(nullptr, 1000);
  Player* me = find(w.server->db.Players, api::lower(req.Name));
  if (!me) me = find(w.server->db.Players, "ana");
  (void)api::apply(*w.server, *me, req, w.now);
  fuzz::checkWorld(w.server->db, w.server->farm);
  return 0;
}
