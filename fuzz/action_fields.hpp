// Which request fields the action fuzzer fills for each action. The names themselves
// come from the dispatcher's table (api::actionTable()); a test (tests/api) fails when
// an action of that table has no row here, or is missing from request.dict.
#pragma once
#include <array>
#include <string_view>

namespace vrd::fuzz {

// The request fields an action reads, so that each step consumes only what it uses.
enum Field : unsigned {
  kMove = 1,     // x, z, yaw
  kValue = 2,    // value
  kSoul = 4,     // id: a soul
  kIds = 8,      // ids: souls to fuse
  kModel = 16,   // rev and level of the test soul
  kAttack = 32,  // id: a creature or empty, and target: a player
  kPlayer = 64,  // target: a player name
  kTeam = 128,   // id: a team
  kTrade = 256,  // target: a trade
  kRev = 512,    // rev of that trade
};

struct ActionFields {
  std::string_view name;
  unsigned fields;
};

// Actions that read no field have no row.
inline constexpr auto kActionFields = std::to_array<ActionFields>({
    {"move", kMove},           {"transform", kValue},
    {"pvp", kValue},           {"arena", kValue},
    {"medic", kValue},         {"equip", kSoul},
    {"fusion", kIds},          {"trial", kValue | kModel},
    {"hit", kAttack},          {"skill", kAttack},
    {"ultimate", kAttack},     {"rescue", kPlayer},
    {"team_invite", kPlayer},  {"team_request", kTeam},
    {"team_accept", kPlayer},  {"team_join", kTeam},
    {"trade_create", kPlayer}, {"trade_offer", kTrade | kRev | kSoul},
    {"trade_cancel", kTrade},  {"trade_confirm", kTrade | kRev},
});

inline constexpr unsigned fieldsOf(std::string_view action) {
  for (const ActionFields& a : kActionFields)
    if (a.name == action) return a.fields;
  return 0;
}

}  // namespace vrd::fuzz
