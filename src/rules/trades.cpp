#include "rules/trades.hpp"

#include <string>

#include "rules/catalogue.hpp"
#include "rules/souls.hpp"
#include "world/common_rules.hpp"
#include "world/world.hpp"

namespace vrd {

namespace {

// The trade stored under id, when p is one of its two sides; end() otherwise.
Map<Trade>::iterator partyTo(DB& db, const Player& p, std::string_view id) {
  auto it = db.Trades.find(id);
  if (it != db.Trades.end() && it->second.A != p.Name && it->second.B != p.Name) return db.Trades.end();
  return it;
}

bool busy(const DB& db, std::string_view name) {
  for (const auto& [id, t] : db.Trades)
    if (t.A == name || t.B == name) return true;
  return false;
}

// The soul pa offers, when pa still owns it and does not wear it.
const Soul* tradable(const Player* pa, std::string_view id) {
  if (!pa || pa->Active == id) return nullptr;
  return ownedSoul(*pa, id);
}

}  // namespace

Verdict tradeCreate(DB& db, Player& p, Player* partner, Time now, Random& rnd) {
  if (!partner || partner->Name == p.Name) return kTradeTargetUnavailable;
  if (!recentlySeen(*partner, now.sec())) return kTradeTargetUnavailable;
  if (busy(db, p.Name) || busy(db, partner->Name)) return kTradeInProgress;
  Trade t;
  t.ID = uid(rnd);
  t.A = p.Name;
  t.B = partner->Name;
  t.Rev = 1;
  db.Trades.insert_or_assign(t.ID, std::move(t));
  return {};
}

Verdict tradeOffer(DB& db, Player& p, std::string_view tradeId, int64_t rev, std::string_view soulId) {
  auto it = partyTo(db, p, tradeId);
  if (it == db.Trades.end()) return kTradeInvalid;
  Trade& t = it->second;
  if (rev != t.Rev) return kTradeOfferChanged;
  if (!ownedSoul(p, soulId) || soulId == p.Active) return kTradeSoulUnavailable;
  (t.A == p.Name ? t.OfferA : t.OfferB) = soulId;
  ++t.Rev;
  t.AcceptA = t.AcceptB = false;
  return {};
}

Verdict tradeCancel(DB& db, Player& p, std::string_view tradeId) {
  auto it = partyTo(db, p, tradeId);
  if (it == db.Trades.end()) return kTradeInvalid;
  db.Trades.erase(it);
  return {};
}

Verdict tradeConfirm(DB& db, Player& p, std::string_view tradeId, int64_t rev, Time now) {
  auto it = partyTo(db, p, tradeId);
  if (it == db.Trades.end()) return kTradeInvalid;
  Trade& t = it->second;
  if (rev != t.Rev) return kTradeOfferChanged;
  if (t.OfferA.empty() || t.OfferB.empty()) return kTradeOffersIncomplete;
  (t.A == p.Name ? t.AcceptA : t.AcceptB) = true;
  if (!t.AcceptA || !t.AcceptB) return {};

  Player* pa = find(db.Players, t.A);
  Player* pb = find(db.Players, t.B);
  const Soul* sa = tradable(pa, t.OfferA);
  const Soul* sb = tradable(pb, t.OfferB);
  // One player on both sides (only a hand-edited file holds such a trade) would get
  // both souls back and could end up with a copy: no swap.
  if (!sa || !sb || pa == pb) {
    t.AcceptA = t.AcceptB = false;
    return kTradeOfferUnavailable;
  }
  Soul gotA = *sb, gotB = *sa;  // copies: removing souls moves the rest of the list
  removeSoul(*pa, t.OfferA);
  removeSoul(*pb, t.OfferB);
  pa->Souls.push_back(std::move(gotA));
  pb->Souls.push_back(std::move(gotB));
  audit(db, "Troca concluída: " + t.A + " / " + t.B, now);
  db.Trades.erase(it);
  return {};
}

}  // namespace vrd
