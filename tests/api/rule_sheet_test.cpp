// The published rule sheet against the tables it is written from, and the fuzzer's
// vocabulary against the dispatcher's.
#include "api/rule_sheet.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <boost/json.hpp>
#include <fstream>
#include <set>
#include <sstream>

#include "../../fuzz/action_fields.hpp"
#include "api/action.hpp"
#include "farming/kinds.hpp"
#include "rules/attacks.hpp"
#include "rules/combat.hpp"
#include "rules/knockout.hpp"
#include "rules/personal.hpp"
#include "world/common_rules.hpp"

namespace vrd::api {
namespace {

namespace js = boost::json;

// Parsed once and kept for the whole run, so the references that actionRow and the tests take into
// it stay valid.
const js::object& sheet() {
  static const js::value v = js::parse(ruleSheet().body);
  return v.as_object();
}

// A missing action makes at() throw, which fails the calling test.
const js::object& actionRow(std::string_view name) { return sheet().at("actions").at(name).as_object(); }

// A number the sheet must hold, or must leave out when the rule has none (0).
void expectNumber(const js::object& row, std::string_view key, double want, std::string_view action) {
  if (want == 0) {
    EXPECT_FALSE(row.contains(key)) << action << " " << key;
    return;
  }
  // ASSERT leaves this helper only; it keeps the next line from throwing on a missing key, and the
  // caller goes on to its other numbers.
  ASSERT_TRUE(row.contains(key)) << action << " " << key;
  // value_to converts JSON integers as well as fractions, so a whole cooldown and a fractional
  // range go through the same comparison.
  EXPECT_EQ(js::value_to<double>(row.at(key)), want) << action << " " << key;
}

TEST(RuleSheet, ListsEveryActionWithTheNumbersOfItsRow) {
  std::set<std::string> names;
  for (const ActionInfo& a : actionTable()) {
    names.insert(std::string(a.name));
    const js::object& row = actionRow(a.name);
    expectNumber(row, "ki", static_cast<double>(a.numbers.ki), a.name);
    expectNumber(row, "cooldown", static_cast<double>(a.numbers.cooldownSec), a.name);
    expectNumber(row, "range", a.numbers.range, a.name);
    // With the three checks above this rules out stray members: a row may hold ki, cooldown and
    // range and nothing else.
    EXPECT_LE(row.size(), 3u) << a.name;
  }
  // The loop proves that every table row is in the sheet; equal sizes prove that the sheet has no
  // action the table lacks.
  EXPECT_EQ(sheet().at("actions").as_object().size(), names.size());
}

// The table's rows point at the rules' own constants; these are the ones a player sees.
TEST(RuleSheet, NumbersAreTheRulesOwn) {
  struct Case {
    std::string_view action;
    int64_t ki, cooldown;
    double range;
  };
  // Each attack is wrapped in a one-element list so that it is checked with the same fields as the
  // hand-written rows below.
  for (const Attack* a : attacks)
    for (const Case& c : {Case{a->action, a->cost, a->cooldownSec, a->range}}) {
      const js::object& row = actionRow(c.action);
      expectNumber(row, "ki", static_cast<double>(c.ki), c.action);
      expectNumber(row, "cooldown", static_cast<double>(c.cooldown), c.action);
      expectNumber(row, "range", c.range, c.action);
    }
  // Zeros mark numbers that must be absent. For example, transform has a ki cost but no cooldown
  // or range, and move must have none of the three.
  for (const Case& c :
       {Case{"mine", 0, kMineWait, 0}, Case{"rest", 0, kRestWait, 0}, Case{"claim_rest", 0, kRestMin, 0},
        Case{"train", 0, kTrainWait, 0}, Case{"charge", 0, kChargeWait, 0}, Case{"transform", kFormCost, 0, 0},
        Case{"fragment", 0, kFragmentWait, 0}, Case{"rescue", 0, kRescueWait, kRescueReach}, Case{"move", 0, 0, 0}}) {
    const js::object& row = actionRow(c.action);
    expectNumber(row, "ki", static_cast<double>(c.ki), c.action);
    expectNumber(row, "cooldown", static_cast<double>(c.cooldown), c.action);
    expectNumber(row, "range", c.range, c.action);
  }
  EXPECT_EQ(sheet().at("attack_pause_ms").as_int64(), kAttackPauseMs);
  EXPECT_EQ(sheet().at("spawn_protection").as_int64(), kSpawnProtectSec);
  EXPECT_EQ(sheet().at("online_window").as_int64(), kOnlineWindow);
}

TEST(RuleSheet, ListsEveryCreatureKindInOrder) {
  const js::array& kinds = sheet().at("creatures").as_array();
  // Fatal on a mismatch, because the loop uses one index for both lists; comparing by index is
  // also what checks the order.
  ASSERT_EQ(kinds.size(), creatureKinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    const js::object& row = kinds[i].as_object();
    const CreatureKind& k = creatureKinds[i];
    EXPECT_EQ(row.at("kind").as_int64(), static_cast<int64_t>(k.id));
    EXPECT_EQ(row.at("name").as_string(), k.name);
    EXPECT_EQ(row.at("health").as_int64(), k.maxHP);
    EXPECT_EQ(row.at("wind_up_ms").as_int64(), k.hunt.windUpMs);
    EXPECT_EQ(row.at("boss").as_bool(), k.boss);
    // The five members compared above are all a row may hold, so a new one fails here until it
    // gets a check of its own.
    EXPECT_EQ(row.size(), 5u);
  }
}

TEST(RuleSheet, IsWrittenOnceWithAnEtagOfItsBytes) {
  const RuleSheet& s = ruleSheet();
  // The same address both times shows that the sheet is built once and not on each call.
  EXPECT_EQ(&s, &ruleSheet());
  ASSERT_FALSE(s.body.empty());
  EXPECT_EQ(s.body.back(), '\n');
  EXPECT_EQ(s.body.find('\n'), s.body.size() - 1);  // compact, as every reply
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.body.data()), s.body.size(), d);
  std::string hex;
  // The tag uses the first 16 of the hash's 32 bytes, as 32 hex digits with the high half of each
  // byte first: 0xab gives "ab". The quotes checked below are part of the tag, as HTTP requires.
  for (int i = 0; i < 16; ++i) hex += "0123456789abcdef"[d[i] >> 4], hex += "0123456789abcdef"[d[i] & 15];
  EXPECT_EQ(s.etag, "\"" + hex + "\"");
  // Pins the opening bytes: an action without numbers still appears, as an empty object.
  EXPECT_TRUE(s.body.starts_with(R"({"actions":{"arena":{},"charge":{"cooldown":3},)")) << s.body;
}

// The fuzzer takes its names from the dispatcher's table; its own table of request
// fields and its dictionary must keep up with it.
TEST(FuzzVocabulary, FollowsTheActionTable) {
  std::set<std::string_view> names;
  for (const ActionInfo& a : actionTable()) names.insert(a.name);
  // Checked in one direction: each name in the fuzzer's field table must be a real action, but an
  // action without a row there passes.
  for (const fuzz::ActionFields& f : fuzz::kActionFields) EXPECT_TRUE(names.contains(f.name)) << f.name;

  // The path starts from the source directory, so the test does not depend on where it is run.
  std::ifstream in(std::string(VRD_SOURCE_DIR) + "/fuzz/request.dict");
  ASSERT_TRUE(in) << "fuzz/request.dict";
  std::set<std::string> tokens;
  for (std::string line; std::getline(in, line);) tokens.insert(line);
  // Whole lines are compared, so the entry must match exactly, quotes and backslashes included:
  // for move the line is "\"move\"", which stands for the JSON string with its quotes.
  for (std::string_view n : names) EXPECT_TRUE(tokens.contains("\"\\\"" + std::string(n) + "\\\"\"")) << n;
}

}  // namespace
}  // namespace vrd::api
