// The limits the admin API holds a configuration to, and the sheet that publishes them on
// the admin listener (GET /api/admin/limits, behind the admin key) with the request body
// limit and the online limit, so that the panel checks its form against the server's own
// numbers and keeps no copy of them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "api/server.hpp"

namespace vrd::api {

inline constexpr size_t kFusionCostCount = 5;  // one price per rarity, R0 to R4
inline constexpr int64_t kMaxFusionCost = 100'000'000;
inline constexpr int64_t kMinPower = 1;
inline constexpr int64_t kMaxPower = 10'000;

// {"body_limit", "fusion_costs", "max_fusion_cost", "max_power", "min_power", "online_limit"}.
Response adminLimits(Server& s, const Request& rq) EXCLUDES(s.mu);

inline constexpr Handlers kAdminLimits{adminLimits};

}  // namespace vrd::api
