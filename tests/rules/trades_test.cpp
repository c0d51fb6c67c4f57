/*
 * Exercises trades of one soul each between two players: opening, offering, confirming and
 * cancelling. A trade lives in db.Trades and carries a revision that offers raise and that offers
 * and confirmations must quote, so nobody confirms terms that have since changed. The second
 * confirmation checks both offers again, swaps the souls, writes an audit line and erases the
 * trade. The first fixture builds its trades through the rules; the second loads records the rules
 * themselves would refuse to create.
 */
#include "rules/trades.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "player_fixtures.hpp"
#include "scripted_random.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd {
namespace {

// Secure bytes count up from 1, so the first uid is 0102...18.
using CountingRandom = test::ScriptedRandom;

constexpr Time kNow = Time::ofSec(1'800'000'000);
const std::string kFirstUid = "0102030405060708090a0b0c0d0e0f101112131415161718";

// The level 7 and the rest are fixed, so these souls differ by id, and by rarity if one is given.
Soul soul(const std::string& id, int64_t rarity = 1) { return {id, "Goku", rarity, "Phantom", 7}; }

std::vector<std::string> ids(const Player& p) {
  std::vector<std::string> out;
  for (const Soul& s : p.Souls) out.push_back(s.ID);
  return out;
}

// alice wears a1 and owns a2, a3; bob wears b1 and owns b2; carl wears c1. All online.
class Trades : public testing::Test {
 protected:
  Trades() {
    add("alice", {"a1", "a2", "a3"});
    add("bob", {"b1", "b2"});
    add("carl", {"c1"});
  }
  // The first soul becomes the equipped one, so the list must not be empty and that soul cannot be
  // offered. LastSeen is set to the test's current time, which makes the player count as online.
  void add(const std::string& name, std::vector<std::string> souls) {
    Player& p = db.Players[name];
    p.Name = name;
    for (const auto& id : souls) p.Souls.push_back(soul(id));
    p.Active = souls.front();
    p.LastSeen = kNow.sec();
  }
  Player& P(const std::string& name) { return db.Players.at(name); }
  // Finds the trade under the first uid, so it works only with a fresh rnd; a test that opens a
  // second trade must reset rnd first. The reference is dead once the trade is erased.
  Trade& open() {  // alice opens a trade with bob
    EXPECT_TRUE(tradeCreate(db, P("alice"), &P("bob"), kNow, rnd).ok());
    return db.Trades.at(kFirstUid);
  }
  // Both sides offer: alice a2, bob b2; the trade is then at revision 3.
  Trade& offered() {
    Trade& t = open();
    // Each offer quotes the revision it saw and raises it by one: alice's takes 1 to 2, bob's
    // takes 2 to 3.
    EXPECT_TRUE(tradeOffer(db, P("alice"), t.ID, 1, "a2").ok());
    EXPECT_TRUE(tradeOffer(db, P("bob"), t.ID, 2, "b2").ok());
    return t;
  }

  DB db;
  CountingRandom rnd;
};

TEST_F(Trades, CreateOpensAtRevisionOne) {
  Trade& t = open();
  EXPECT_EQ(t.ID, kFirstUid);
  EXPECT_EQ(t.A, "alice");
  EXPECT_EQ(t.B, "bob");
  EXPECT_EQ(t.OfferA, "");
  EXPECT_EQ(t.OfferB, "");
  EXPECT_FALSE(t.AcceptA || t.AcceptB);
  EXPECT_EQ(t.Rev, 1);
}

TEST_F(Trades, CreateRefusals) {
  // One second past the limit: 21 seconds without being seen is offline, 20 is still online.
  P("carl").LastSeen = kNow.sec() - 21;
  EXPECT_EQ(tradeCreate(db, P("alice"), &P("alice"), kNow, rnd).text(), kTradeTargetUnavailable);
  EXPECT_EQ(tradeCreate(db, P("alice"), nullptr, kNow, rnd).text(), kTradeTargetUnavailable);
  EXPECT_EQ(tradeCreate(db, P("alice"), &P("carl"), kNow, rnd).text(), kTradeTargetUnavailable);
  EXPECT_TRUE(db.Trades.empty());

  P("carl").LastSeen = kNow.sec() - 20;  // the boundary second still counts as online
  EXPECT_TRUE(tradeCreate(db, P("alice"), &P("carl"), kNow, rnd).ok());
  // The trade has the first uid although three attempts were refused before it, so a refusal draws
  // no bytes. Here the invited side cancels.
  ASSERT_TRUE(tradeCancel(db, P("carl"), kFirstUid).ok());
}

// A player already in a trade blocks a new one as caller or as target, whichever side of the open
// trade they are on. Trades between other players are not held up.
TEST_F(Trades, OneTradeAtATimePerPlayer) {
  open();
  add("dan", {"d1"});
  EXPECT_EQ(tradeCreate(db, P("alice"), &P("carl"), kNow, rnd).text(), kTradeInProgress);
  EXPECT_EQ(tradeCreate(db, P("bob"), &P("carl"), kNow, rnd).text(), kTradeInProgress);
  EXPECT_EQ(tradeCreate(db, P("carl"), &P("alice"), kNow, rnd).text(), kTradeInProgress);
  EXPECT_EQ(tradeCreate(db, P("carl"), &P("bob"), kNow, rnd).text(), kTradeInProgress);
  EXPECT_EQ(db.Trades.size(), 1u);
  EXPECT_TRUE(tradeCreate(db, P("carl"), &P("dan"), kNow, rnd).ok());
}

TEST_F(Trades, TradeLookupAndRevisionRefusalsChangeNothing) {
  // Both offers are in and the revision is 3, so rows that quote 3 pass the revision check and
  // fail for the reason in their label.
  Trade& t = offered();
  // The same id in capitals: ids are compared as exact text, not as hex values.
  const std::string upper = "0102030405060708090A0B0C0D0E0F101112131415161718";
  struct Row {
    const char* what;
    std::function<Verdict()> act;
    std::string_view want;
  };
  const Row rows[] = {
      {"offer, unknown id", [&] { return tradeOffer(db, P("alice"), "nope", 3, "a3"); }, kTradeInvalid},
      {"offer, id in capitals", [&] { return tradeOffer(db, P("alice"), upper, 3, "a3"); }, kTradeInvalid},
      {"offer, not a party", [&] { return tradeOffer(db, P("carl"), t.ID, 3, "c1"); }, kTradeInvalid},
      {"offer, stale revision", [&] { return tradeOffer(db, P("alice"), t.ID, 2, "a3"); }, kTradeOfferChanged},
      {"offer, no revision", [&] { return tradeOffer(db, P("alice"), t.ID, 0, "a3"); }, kTradeOfferChanged},
      {"offer, worn soul", [&] { return tradeOffer(db, P("alice"), t.ID, 3, "a1"); }, kTradeSoulUnavailable},
      {"offer, soul of the other side", [&] { return tradeOffer(db, P("alice"), t.ID, 3, "b2"); },
       kTradeSoulUnavailable},
      {"offer, no soul", [&] { return tradeOffer(db, P("alice"), t.ID, 3, ""); }, kTradeSoulUnavailable},
      {"cancel, id in capitals", [&] { return tradeCancel(db, P("alice"), upper); }, kTradeInvalid},
      {"cancel, not a party", [&] { return tradeCancel(db, P("carl"), t.ID); }, kTradeInvalid},
      {"confirm, unknown id", [&] { return tradeConfirm(db, P("alice"), "nope", 3, kNow); }, kTradeInvalid},
      {"confirm, not a party", [&] { return tradeConfirm(db, P("carl"), t.ID, 3, kNow); }, kTradeInvalid},
      {"confirm, stale revision", [&] { return tradeConfirm(db, P("alice"), t.ID, 2, kNow); }, kTradeOfferChanged},
  };
  const std::string before = serializeWorld(db);
  // The rows share one world, so a row that changed something would also break the ones after it.
  for (const Row& r : rows) {
    EXPECT_EQ(r.act().text(), r.want) << r.what;
    EXPECT_EQ(serializeWorld(db), before) << r.what;
  }
}

TEST_F(Trades, OffersRaiseTheRevisionAndClearBothConfirmations) {
  Trade& t = open();
  EXPECT_EQ(tradeConfirm(db, P("alice"), t.ID, 1, kNow).text(), kTradeOffersIncomplete);
  ASSERT_TRUE(tradeOffer(db, P("bob"), t.ID, 1, "b2").ok());
  EXPECT_EQ(t.OfferB, "b2");
  EXPECT_EQ(t.Rev, 2);
  // One offer is not enough to confirm, and the refused attempt leaves no mark that could count
  // later.
  EXPECT_EQ(tradeConfirm(db, P("bob"), t.ID, 2, kNow).text(), kTradeOffersIncomplete);
  EXPECT_FALSE(t.AcceptB);

  ASSERT_TRUE(tradeOffer(db, P("alice"), t.ID, 2, "a2").ok());
  // Confirming does not raise the revision, so bob's next offer still quotes 3.
  ASSERT_TRUE(tradeConfirm(db, P("alice"), t.ID, 3, kNow).ok());  // waits for bob
  EXPECT_TRUE(t.AcceptA);
  EXPECT_FALSE(t.AcceptB);

  // alice's confirmation is dropped even though the soul is the same, because it was given for
  // revision 3 and the trade is now at 4.
  ASSERT_TRUE(tradeOffer(db, P("bob"), t.ID, 3, "b2").ok());  // the same soul again still counts as a change
  EXPECT_EQ(t.Rev, 4);
  EXPECT_FALSE(t.AcceptA);
  ASSERT_TRUE(tradeOffer(db, P("alice"), t.ID, 4, "a3").ok());  // replaces a2
  EXPECT_EQ(t.OfferA, "a3");
  EXPECT_EQ(t.Rev, 5);
}

TEST_F(Trades, BothConfirmationsSwapTheSoulsAndAudit) {
  // Keeps the id but gives a2 values unlike the other souls, so the checks below can tell that the
  // whole soul moved and not just its id.
  P("alice").Souls[1] = {"a2", "Vegeta", 4, "Titan", 33};
  Trade& t = offered();
  ASSERT_TRUE(tradeConfirm(db, P("bob"), t.ID, 3, kNow).ok());
  EXPECT_TRUE(db.Audit.isNull());
  // This call completes the swap and erases the trade, so t must not be used after it. The id
  // comes from the constant, not from the record being erased.
  ASSERT_TRUE(tradeConfirm(db, P("alice"), kFirstUid, 3, kNow).ok());

  EXPECT_TRUE(db.Trades.empty());
  // The given soul leaves its place and the received one goes to the end. Neither soul was
  // equipped, so Active stays valid on both sides.
  EXPECT_EQ(ids(P("alice")), (std::vector<std::string>{"a1", "a3", "b2"}));
  EXPECT_EQ(ids(P("bob")), (std::vector<std::string>{"b1", "a2"}));
  const Soul& moved = P("bob").Souls.back();
  EXPECT_EQ(moved.Hero, "Vegeta");
  EXPECT_EQ(moved.Rarity, 4);
  EXPECT_EQ(moved.Variant, "Titan");
  EXPECT_EQ(moved.Level, 33);
  EXPECT_EQ(P("alice").Active, "a1");
  EXPECT_EQ(P("bob").Active, "b1");
  ASSERT_EQ(db.Audit.size(), 1u);
  EXPECT_EQ(db.Audit.back(), rfc3339Local(kNow.sec()) + " Troca concluída: alice / bob");
}

// An offer does not lock a soul, so it can be worn or used up after alice confirms. The final
// confirmation checks again, moves nothing and clears both confirmations, but keeps the offers and
// the revision.
TEST_F(Trades, ASwapWhoseSoulWasWornOrSpentFailsAndClearsTheConfirmations) {
  const std::function<void(Player&)> spoil[] = {
      [](Player& a) { a.Active = "a2"; },                     // equipped meanwhile
      [](Player& a) { a.Souls.erase(a.Souls.begin() + 1); },  // consumed meanwhile
  };
  for (const auto& change : spoil) {
    // A failed swap leaves its trade open, and the limit of one trade per player would refuse the
    // second pass.
    db.Trades.clear();
    Trade& t = offered();
    ASSERT_TRUE(tradeConfirm(db, P("alice"), t.ID, 3, kNow).ok());
    change(P("alice"));
    const std::vector<std::string> aliceSouls = ids(P("alice")), bobSouls = ids(P("bob"));

    EXPECT_EQ(tradeConfirm(db, P("bob"), t.ID, 3, kNow).text(), kTradeOfferUnavailable);
    EXPECT_FALSE(t.AcceptA || t.AcceptB);
    EXPECT_EQ(t.OfferA, "a2");
    EXPECT_EQ(t.OfferB, "b2");
    EXPECT_EQ(t.Rev, 3);
    EXPECT_EQ(ids(P("alice")), aliceSouls);
    EXPECT_EQ(ids(P("bob")), bobSouls);
    EXPECT_TRUE(db.Audit.isNull());

    P("alice").Souls = {soul("a1"), soul("a2"), soul("a3")};
    P("alice").Active = "a1";
    // Restarts the byte count so that the next trade gets kFirstUid again, where open() looks for
    // it.
    rnd = CountingRandom();
  }
}

TEST_F(Trades, EitherSideCancelsAtAnyTime) {
  for (const char* who : {"alice", "bob"}) {
    Trade& t = offered();
    // A standing confirmation does not bind anyone: alice can cancel after giving hers, and bob
    // can cancel instead of answering it.
    ASSERT_TRUE(tradeConfirm(db, P("alice"), t.ID, 3, kNow).ok());
    ASSERT_TRUE(tradeCancel(db, P(who), kFirstUid).ok()) << who;
    EXPECT_TRUE(db.Trades.empty()) << who;
    rnd = CountingRandom();
  }
}

// Hand-edited world files: trades naming players that are gone, a player trading with
// itself, a trade stored under a key other than its id.
class InconsistentTrades : public testing::Test {
 protected:
  InconsistentTrades() {
    const std::string_view file = R"({
      "players": {
        "alice": {"name": "alice", "active": "a1",
                  "souls": [{"id": "a1"}, {"id": "a2"}, {"id": "a3"}]},
        "carl": {"name": "carl", "active": "c1", "souls": [{"id": "c1"}, {"id": "c2"}, {"id": "c3"}]},
        "dan": {"name": "dan", "active": "d1", "souls": [{"id": "d1"}]}
      },
      "trades": {
        "t1": {"id": "t1", "a": "alice", "b": "ghost", "offer_a": "a2", "offer_b": "g1",
               "accept_b": true, "rev": 5},
        "t2": {"id": "t2", "a": "carl", "b": "carl", "offer_a": "c2", "offer_b": "c2",
               "accept_b": true, "rev": 2},
        "t3": {"id": "t4", "a": "dan", "b": "ghost", "rev": 1},
        "t4": {"id": "t4", "a": "gone", "b": "ghost", "rev": 1}
      }
    })";
    // The file loads without an error, so a missing partner, a player on both sides and a
    // mismatched id all reach the rules.
    EXPECT_EQ(readWorld(file, db), "");
  }
  Player& P(const std::string& name) { return db.Players.at(name); }

  DB db;
};

TEST_F(InconsistentTrades, AMissingPartnerFailsTheSwapButNotTheCancel) {
  // Only the players are captured, because the trade itself is meant to change on the way. The
  // same text is built again at the end.
  const std::string players = [&] {
    std::string out;
    json::Writer w(out);
    for (const auto& [k, p] : db.Players) write(w, p);
    return out;
  }();
  Trade& t = db.Trades.at("t1");
  // accept_b is already true in the file, so alice's confirmation is the last one needed and the
  // swap is tried at once. It fails because "ghost" has no player record.
  EXPECT_EQ(tradeConfirm(db, P("alice"), "t1", 5, kNow).text(), kTradeOfferUnavailable);
  EXPECT_FALSE(t.AcceptA || t.AcceptB);
  EXPECT_EQ(t.Rev, 5);
  // The failed swap left the revision at 5, so the same number is still accepted, and alice may
  // change her offer although the partner is missing.
  ASSERT_TRUE(tradeOffer(db, P("alice"), "t1", 5, "a3").ok());
  EXPECT_TRUE(db.Audit.isNull());

  ASSERT_TRUE(tradeCancel(db, P("alice"), "t1").ok());
  EXPECT_EQ(db.Trades.count("t1"), 0u);
  std::string after;
  json::Writer w(after);
  for (const auto& [k, p] : db.Players) write(w, p);
  EXPECT_EQ(after, players);
}

// Swapping c2 with itself would hand carl a second copy of it.
TEST_F(InconsistentTrades, APlayerOnBothSidesNeverSwaps) {
  // carl owns c2 and does not wear it, and accept_b is already set, so being on both sides is what
  // stands in the way.
  EXPECT_EQ(tradeConfirm(db, P("carl"), "t2", 2, kNow).text(), kTradeOfferUnavailable);
  EXPECT_EQ(ids(P("carl")), (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_FALSE(db.Trades.at("t2").AcceptB);
}

// The trade under "t3" carries the id "t4", which is also the key of another trade. Erasing by the
// stored id would remove that one, where dan is not a party, and leave his own behind.
TEST_F(InconsistentTrades, CancelRemovesTheTradeStoredUnderTheGivenKey) {
  ASSERT_TRUE(tradeCancel(db, P("dan"), "t3").ok());
  EXPECT_EQ(db.Trades.count("t3"), 0u);
  EXPECT_EQ(db.Trades.count("t4"), 1u);
}

}  // namespace
}  // namespace vrd
