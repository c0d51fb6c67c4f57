// Teams of up to four players: create, invite or request, accept or join, leave.
//
// Records point at each other only by name and id, and a world file written by hand may
// hold teams that name missing players or disagree with a player's Team field. The
// rules never look a member up by name, so such records cannot make them fail, and a
// player entering a team is never listed twice among its members.
#pragma once
#include <string>
#include <string_view>

#include "base/random.hpp"
#include "rules/verdict.hpp"
#include "world/records.hpp"

namespace vrd {

inline constexpr std::string_view kTeamAlreadyIn = "Já está em equipe";
inline constexpr std::string_view kTeamInviteUnavailable = "Convite indisponível";
inline constexpr std::string_view kTeamUnavailable = "Equipe indisponível";
inline constexpr std::string_view kTeamRequestInvalid = "Solicitação inválida";
inline constexpr std::string_view kTeamInviteNeeded = "Convite necessário";
inline constexpr std::string_view kTeamNone = "Sem equipe";

inline constexpr size_t kTeamSize = 4;

// True when an entry equals name byte for byte.
bool contains(const List<std::string>& l, std::string_view name);
// Drops every entry equal to name; the others keep their order.
void remove(List<std::string>& l, std::string_view name);

// target is the player named by the request (null when none); teamId is used as sent.
Verdict teamCreate(DB& db, Player& p, Random& rnd);
Verdict teamInvite(DB& db, Player& p, Player* target);
Verdict teamRequest(DB& db, Player& p, std::string_view teamId);
Verdict teamAccept(DB& db, Player& p, Player* target);
Verdict teamJoin(DB& db, Player& p, std::string_view teamId);
Verdict teamLeave(DB& db, Player& p);

}  // namespace vrd
