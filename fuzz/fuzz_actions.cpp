// Sequences of player actions against one world, with creature ticks, state polls and
// restarts in between, all chosen by the fuzz input.
//
// After every step the world must keep its lasting rules (world_checks.hpp). Besides:
// a refused action changes nothing but what the action frame always does (the end of a
// rest, getting up after the downed time) and the two exceptions the rules name (a
// refused move still ends a rest; a swap that cannot happen clears both acceptances);
// and souls are accounted for: only draws, fusions and creature loot change the set
// of soul ids, a trade merely moves souls between players.
//
// The input is read as a stream of steps; see README.md for its layout.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "action_fields.hpp"
#include "api/accounts.hpp"
#include "api/action.hpp"
#include "farming/farm.hpp"
#include "farming/tick.hpp"
#include "fixture.hpp"
#include "rules/knockout.hpp"
#include "rules/trades.hpp"
#include "store/save_cache.hpp"
#include "support.hpp"
#include "world/json_forms.hpp"
#include "world_checks.hpp"

namespace {

using namespace vrd;
using fuzz::Input;
using fuzz::kAttack, fuzz::kIds, fuzz::kModel, fuzz::kMove, fuzz::kPlayer, fuzz::kRev, fuzz::kSoul, fuzz::kTeam,
    fuzz::kTrade, fuzz::kValue;

struct Action {
  std::string_view name;
  unsigned fields;
};

// The whole vocabulary, in the dispatcher's order (that of the seeds' action bytes),
// then two names outside it.
const std::vector<Action>& actions() {
  static const std::vector<Action> all = [] {
    std::vector<Action> out;
    for (const api::ActionInfo& a : api::actionTable()) out.push_back({a.name, fuzz::fieldsOf(a.name)});
    out.push_back({"", 0});
    out.push_back({"Move", fuzz::kMove});
    return out;
  }();
  return all;
}

constexpr std::array<std::string_view, 4> kNames = {"ana", "bia", "caio", "duda"};
constexpr std::array<int64_t, 8> kCoins = {0, 15, 499, 500, 1000, 1999, 5000, 100000};
constexpr std::array<int64_t, 4> kGems = {0, 19, 20, 200};
// Time steps in milliseconds: the attack pause, the cooldowns, rest, rewards.
constexpr std::array<int64_t, 20> kSteps = {0,     1,     125,     400,      799,      800,     1000,
                                            2000,  3000,  5000,    15000,    20000,    21000,   30000,
                                            60000, 95000, 1800000, 14400000, 43200000, 86400000};
constexpr std::array<std::string_view, 3> kHeroes = {"Goku", "Vegeta", "Werebeast"};
constexpr std::array<std::string_view, 3> kVariants = {"Phantom", "Arcane", "Titan"};

// VRD_FUZZ_TRACE=1 prints every action and its outcome: for reading a crash input.
bool trace() {
  static const bool on = std::getenv("VRD_FUZZ_TRACE") != nullptr;
  return on;
}

struct Point {
  double x, z;
};

class Run {
 public:
  Run(const uint8_t* data, size_t size) : in_(data, size) {
    s_ = fuzz::newFuzzServer(&now_, in_.bit());
    s_->rnd = std::make_unique<fuzz::InputRandom>(&in_);
    const size_t players = 3 + in_.pick(2);
    for (size_t i = 0; i < players; ++i) {
      Player& p = fuzz::addPlayer(*s_, kNames[i], now_);
      const uint8_t b = in_.byte();
      p.Coins = kCoins[b & 7];
      p.Gems = kGems[b >> 3 & 3];
      p.Admin = b >> 5 & 1;
      p.Owner = i == 0 && (b >> 6 & 1);
      for (size_t extra = in_.pick(4); extra > 0; --extra) {
        const uint8_t c = in_.byte();
        p.Souls.push_back(Soul{uid(*s_->rnd), std::string(kHeroes[c % 3]), c / 3 % 6,
                               std::string(kVariants[c / 18 % 3]), 1 + c % 50});
      }
      names_.emplace_back(kNames[i]);
    }
    fuzz::checkWorld(s_->db, s_->farm);
  }

  void go() {
    while (!in_.empty()) {
      const uint8_t op = in_.byte() % 16;
      if (op < 12)
        act();
      else if (op < 14)
        ticks();
      else if (op == 14)
        poll();
      else
        restart();
    }
  }

 private:
  void act() {
    const std::string& name = names_[in_.pick(names_.size())];
    const Action& action = actions()[in_.pick(actions().size())];
    now_.ms += kSteps[in_.pick(kSteps.size())];
    Req req;
    req.Action = action.name;
    fill(req, action.fields, s_->db.Players.at(name));

    // The handler's session check marks the caller as seen.
    std::string error;
    Player* me = api::auth(*s_, fuzz::clientRequest(name), now_, error);
    FUZZ_CHECK(me != nullptr, "session refused", error);

    const DB before = s_->db;
    const std::vector<FarmEnemy> farmBefore = s_->farm;
    const Verdict v = api::apply(*s_, *me, req, now_);
    if (trace()) {
      std::fprintf(stderr, "%lld %s %s target=%s id=%s rev=%lld value=%d x=%g z=%g -> %s (%zu souls)\n",
                   static_cast<long long>(now_.ms - fuzz::kStart.ms), name.c_str(), req.Action.c_str(),
                   req.Target.c_str(), req.ID.c_str(), static_cast<long long>(req.Rev), req.Value, req.X, req.Z,
                   v.ok() ? "ok" : v.text().c_str(), fuzz::soulIds(s_->db).size());
    }
    if (v.ok()) {
      accountSouls(before, req);
    } else {
      expectUnchanged(before, farmBefore, name, req, v.text());
    }
    fuzz::checkWorld(s_->db, s_->farm);
  }

  void fill(Req& req, unsigned fields, const Player& me) {
    if (fields & kMove) move(req, me);
    if (fields & kValue) req.Value = in_.bit();
    if (fields & kModel) req.Rev = in_.pick(230), req.Level = in_.pick(53);
    if (fields & kAttack) {
      const size_t c = in_.pick(s_->farm.size() + 2);
      req.ID = c < s_->farm.size() ? s_->farm[c].ID : c == s_->farm.size() ? "" : "mob-0";
    }
    if (fields & (kAttack | kPlayer)) req.Target = playerName();
    if (fields & kTeam) req.ID = key(s_->db.Teams);
    if (fields & kTrade) req.Target = key(s_->db.Trades);
    if (fields & kRev) {
      const Trade* t = find(s_->db.Trades, req.Target);
      constexpr int64_t kDelta[] = {0, 0, -1, 1};
      req.Rev = (t ? t->Rev : 1) + kDelta[in_.pick(4)];
    }
    if (fields & kSoul) req.ID = soulId(me);
    if (fields & kIds) {
      req.IDs.emplace();
      for (size_t n = in_.pick(5); n > 0; --n) req.IDs->push_back(soulId(me));
    }
  }

  // Either anywhere (often off the map), or part of the way to a place of interest, up
  // to a little beyond what the speed check allows; the next move may keep the same
  // goal, so that a player can cross the map in a few steps.
  void move(Req& req, const Player& me) {
    req.Yaw = (in_.byte() - 128) / 20.0;
    const size_t mode = in_.pick(4);
    if (mode == 0) {
      req.X = in_.u16() / 65535.0 * 270 - 10;
      req.Z = in_.u16() / 65535.0 * 270 - 10;
      return;
    }
    auto goal = goals_.find(me.Name);
    if (mode != 1 || goal == goals_.end()) {
      std::vector<Point> places = {{125, 125}, {135, 125}, {75, 225}};
      for (const FarmArea& a : farmAreas) places.push_back({a.X, a.Z});
      for (const FarmEnemy& e : s_->farm) places.push_back({e.X, e.Z});
      for (const auto& [n, p] : s_->db.Players) places.push_back({p.X, p.Z});
      goal = goals_.insert_or_assign(me.Name, places[in_.pick(places.size())]).first;
    }
    const Point to = goal->second;
    double t = (now_.ms - me.LastMove) / 1000.0;
    if (me.LastMove == 0 || t > 2) t = 2;
    const double reach = (12 * t + 1) * in_.byte() / 240.0;
    const double dist = std::hypot(to.x - me.X, to.z - me.Z);
    const double f = dist > reach ? reach / dist : 1;
    req.X = me.X + (to.x - me.X) * f;
    req.Z = me.Z + (to.z - me.Z) * f;
  }

  std::string playerName() {
    const size_t i = in_.pick(names_.size() + 2);
    if (i == names_.size()) return "";
    if (i > names_.size()) return "nobody";
    std::string n = names_[i];
    if (in_.bit()) n[0] = static_cast<char>(std::toupper(n[0]));  // targets are found in lower case
    return n;
  }

  // An existing key, or one in upper case (ids match exactly), or none.
  template <class V>
  std::string key(const Map<V>& m) {
    const size_t i = in_.pick(m.size() + 2);
    if (i >= m.size()) {
      if (m.empty() || i > m.size()) return "";
      std::string k = m.begin()->first;
      std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::toupper(c); });
      return k;
    }
    return std::next(m.begin(), static_cast<std::ptrdiff_t>(i))->first;
  }

  // Mostly one of the caller's souls; else anybody's, or none.
  std::string soulId(const Player& me) {
    std::vector<std::string> ids;
    for (const Soul& s : me.Souls) ids.push_back(s.ID);
    for (const auto& [n, p] : s_->db.Players)
      if (&p != &me)
        for (const Soul& s : p.Souls) ids.push_back(s.ID);
    const size_t i = in_.pick(ids.size() + 1);
    return i < ids.size() ? ids[i] : "missing";
  }

  // A successful action: only draws, fusions and loot change the set of soul ids.
  void accountSouls(const DB& before, const Req& req) {
    const auto was = fuzz::soulIds(before);
    const auto is = fuzz::soulIds(s_->db);
    const std::string_view a = req.Action;
    const bool grew = std::includes(is.begin(), is.end(), was.begin(), was.end());
    if (a == "cube" || a == "gem_cube") {
      FUZZ_CHECK(grew && is.size() == was.size() + 1, "a draw did not add exactly one soul");
    } else if (a == "fusion") {
      FUZZ_CHECK(is.size() == was.size() - req.IDs->size() + 1, "a fusion did not turn its souls into one");
    } else if ((a == "hit" || a == "skill" || a == "ultimate") && !req.ID.empty()) {
      FUZZ_CHECK(grew && is.size() <= was.size() + names_.size(), "creature loot lost souls or gave too many");
    } else {
      FUZZ_CHECK(is == was, "souls appeared, vanished or were copied", req.Action);
    }
  }

  // A refused action: the world is as before, but for what the frame always does and
  // the refusals that the rules allow to leave a trace.
  void expectUnchanged(const DB& before, const std::vector<FarmEnemy>& farmBefore, const std::string& name,
                       const Req& req, const std::string& refusal) {
    DB expect = before;
    Player& e = expect.Players.at(name);
    const std::string_view a = req.Action;
    // The frame's columns of the action's row; a name outside the table has neither.
    const api::ActionInfo* row = api::actionInfo(a);
    if (e.RestAt != 0 && !(row && row->keepsRest)) e.RestAt = 0;
    if (!(now_.sec() < e.DownedUntil && !(row && row->whileDowned))) {
      settleDowned(e, now_.sec());
      if (a == "move" && e.RestAt != 0 && std::hypot(req.X - e.X, req.Z - e.Z) > 0.1) e.RestAt = 0;
      if (a == "trade_confirm" && refusal == kTradeOfferUnavailable)
        if (Trade* t = find(expect.Trades, req.Target)) t->AcceptA = t->AcceptB = false;
    }
    FUZZ_CHECK(fuzz::fingerprint(expect, farmBefore) == fuzz::fingerprint(s_->db, s_->farm),
               "a refused action changed the world", req.Action + " by " + name + ": " + refusal);
  }

  // A run of creature ticks on the 125 ms grid, or on a 1 s grid to hit the 0.3 s cap.
  void ticks() {
    const uint8_t b = in_.byte();
    const int64_t period = b >> 5 == 7 ? 1000 : 125;
    const auto was = fuzz::soulIds(s_->db);
    for (int n = 1 + (b & 31); n > 0; --n) {
      now_.ms += period;
      tickFarming(s_->farm, s_->db, now_, std::min(0.3, period / 1000.0));
      if (trace()) {
        std::string line = "  tick";
        for (const auto& [n, p] : s_->db.Players) line += " " + n + ":" + std::to_string(p.HP);
        std::fprintf(stderr, "%s\n", line.c_str());
      }
      fuzz::checkWorld(s_->db, s_->farm);
    }
    FUZZ_CHECK(fuzz::soulIds(s_->db) == was, "a creature tick changed souls");
  }

  // A client polls its state: marks the player seen, may get it up after the downed time.
  void poll() {
    const std::string& name = names_[in_.pick(names_.size())];
    const api::Response rs = api::state(*s_, fuzz::clientRequest(name));
    FUZZ_CHECK(rs.status == 200 && !rs.body.empty() && rs.body.back() == '\n', "state reply broken", rs.body);
    FUZZ_CHECK(fuzz::validUtf8(rs.body), "state reply is not UTF-8");
    fuzz::checkWorld(s_->db, s_->farm);
  }

  // The world file written and read back must be the same bytes; on an odd byte the
  // server restarts on it: no test souls, nobody online, creatures at home. Saves go
  // through a cache that writes again only the players that changed since the last
  // save: it must give the bytes of a full write.
  void restart() {
    // Saves write again only the players noted as changed since the last save.
    FUZZ_CHECK(cache_.serialize(s_->db) == serializeWorld(s_->db), "the save cache went stale");
    DB again = fuzz::roundTrip(s_->db);
    if (in_.bit()) {
      s_->db = std::move(again);
      s_->farm = newFarming();
      fuzz::checkWorld(s_->db, s_->farm);
    }
  }

  Input in_;
  store::SaveCache cache_;
  Time now_ = fuzz::kStart;
  std::unique_ptr<api::Server> s_;
  std::vector<std::string> names_;
  std::map<std::string, Point> goals_;  // where each player's last move was heading
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (trace()) std::fprintf(stderr, "run of %zu bytes\n", size);
  Run run(data, size);
  run.go();
  return 0;
}
