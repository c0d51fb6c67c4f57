// The admin listener's history endpoints (see history.cpp): GET /api/admin/history and
// POST /api/admin/restore, behind the same admin key as /api/admin.
#pragma once
#include "api/server.hpp"

namespace vrd::api {

// ?player=NAME[&from=S][&to=S], ?soul=ID or ?config=1[&from=S][&to=S].
Response adminHistory(Server& s, const Request& rq) EXCLUDES(s.mu);
// {"player": NAME, "at": T}, {"soul": ID, "to": NAME, "at": T} or {"config": true, "at": T}.
Response adminRestore(Server& s, const Request& rq) EXCLUDES(s.mu);

inline constexpr Handlers kAdminHistory{adminHistory};
inline constexpr Handlers kAdminRestore{adminRestore};

}  // namespace vrd::api
