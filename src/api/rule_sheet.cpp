/*
 * Writes the rule tables out as one JSON text and hashes it for the ETag, both on the first call.
 * Callers then share that one object, so the reference they get stays good until the program
 * exits.
 */
#include "api/rule_sheet.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <vector>

#include "api/action.hpp"
#include "base/random.hpp"
#include "farming/kinds.hpp"
#include "json/writer.hpp"
#include "rules/attacks.hpp"
#include "rules/knockout.hpp"
#include "world/common_rules.hpp"

namespace vrd::api {

namespace {

// Keys in byte order, as every reply writes its maps.
void writeAction(json::Writer& w, const ActionNumbers& n) {
  // A zero is left out, so a missing key stands for 0 and an action without numbers is {}.
  w.beginObject();
  if (n.cooldownSec != 0) w.field("cooldown", n.cooldownSec);
  if (n.ki != 0) w.field("ki", n.ki);
  if (n.range != 0) w.field("range", n.range);
  w.endObject();
}

std::string writeSheet() {
  std::string out;
  json::Writer w(out);
  w.beginObject().key("actions").beginObject();
  std::vector<ActionInfo> actions(actionTable().begin(), actionTable().end());
  std::sort(actions.begin(), actions.end(), [](const ActionInfo& a, const ActionInfo& b) { return a.name < b.name; });
  for (const ActionInfo& a : actions) {
    w.key(a.name);
    writeAction(w, a.numbers);
  }
  w.endObject();
  // The keys of this level are ordered by hand: attack_pause_ms sorts between actions and
  // creatures, and a new key has to go in its own place.
  w.field("attack_pause_ms", kAttackPauseMs);
  w.key("creatures").beginArray();
  for (const CreatureKind& k : creatureKinds) {
    w.beginObject()
        .field("boss", k.boss)
        .field("health", k.maxHP)
        .field("kind", static_cast<int64_t>(k.id))
        .field("name", k.name)
        .field("wind_up_ms", k.hunt.windUpMs)
        .endObject();
  }
  w.endArray();
  w.field("online_window", kOnlineWindow).field("spawn_protection", kSpawnProtectSec).endObject();
  out += '\n';
  return out;
}

// The first half of the body's SHA-256: enough to tell versions apart.
std::string etagOf(const std::string& body) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
  // 16 of the 32 bytes, so 32 hex digits inside the quotes an ETag requires.
  return "\"" + hex({digest, SHA256_DIGEST_LENGTH / 2}) + "\"";
}

}  // namespace

const RuleSheet& ruleSheet() {
  static const RuleSheet sheet = [] {
    RuleSheet s{writeSheet(), {}};
    // Only once the body is complete, as the hash covers its final newline too.
    s.etag = etagOf(s.body);
    return s;
  }();
  return sheet;
}

}  // namespace vrd::api
