// Two-player soul trades: open, offer, confirm twice on the same revision, swap.
//
// A trade names its players and souls by name and id only. A trade read from the world
// file may name a player who no longer exists; it can still be cancelled, and its
// confirmation fails like any other swap that has lost one of its souls.
#pragma once
#include <cstdint>
#include <string_view>

#include "base/clock.hpp"
#include "base/random.hpp"
#include "rules/verdict.hpp"
#include "world/records.hpp"

namespace vrd {

inline constexpr std::string_view kTradeTargetUnavailable = "Alvo indisponível";
inline constexpr std::string_view kTradeInProgress = "Troca em andamento";
inline constexpr std::string_view kTradeInvalid = "Troca inválida";
inline constexpr std::string_view kTradeOfferChanged = "Oferta mudou; atualize";
inline constexpr std::string_view kTradeSoulUnavailable = "Alma ausente ou equipada";
inline constexpr std::string_view kTradeOffersIncomplete = "Ofertas incompletas";
inline constexpr std::string_view kTradeOfferUnavailable = "Oferta indisponível";

// partner is the player named by the request (null when none).
Verdict tradeCreate(DB& db, Player& p, Player* partner, Time now, Random& rnd);
// tradeId is used exactly as sent; rev is the revision the client last saw.
Verdict tradeOffer(DB& db, Player& p, std::string_view tradeId, int64_t rev, std::string_view soulId);
Verdict tradeCancel(DB& db, Player& p, std::string_view tradeId);
// The second confirmation swaps the two souls and writes "Troca concluída: a / b".
Verdict tradeConfirm(DB& db, Player& p, std::string_view tradeId, int64_t rev, Time now);

}  // namespace vrd
