#include "store/changes.hpp"

#include <algorithm>

#include "store/change_text.hpp"
#include "world/common_rules.hpp"
#include "world/field_forms.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::store {

using text::compact;
using text::writeNames;
using text::writeRest;

void ChangeTracker::reset(const DB& db) {
  players_.clear();
  teams_ = db.Teams;
  trades_ = db.Trades;
  config_ = compact(db.Config);
  audit_ = db.AuditAdded;
}

std::string ChangeTracker::collect(const DB& db, const std::vector<std::string>& changed) {
  std::string out;
  json::Writer w(out);
  w.beginObject();
  bool any = false;
  std::vector<std::string> gonePlayers;
  // The players noted now are compared with their text of the last call, if they were
  // noted then too: those online are noted at every tick, and mostly did not change.
  Map<std::string> written;
  for (const std::string& name : changed) {
    const Player* p = find(db.Players, name);
    if (!p) {
      gonePlayers.push_back(name);  // removing twice does no harm
      continue;
    }
    std::string text = compact(*p);
    auto last = players_.find(name);
    if (last == players_.end() || last->second != text) {
      if (!any) w.key("players").beginObject();
      any = true;
      w.key(name).raw(text);
    }
    written.emplace_hint(written.end(), name, std::move(text));
  }
  players_ = std::move(written);
  if (any) w.endObject();
  writeNames(w, "gone_players", gonePlayers);

  if (writeRest(w, db, teams_, trades_, config_, audit_) || !gonePlayers.empty()) any = true;
  w.endObject();
  if (!any) out.clear();
  return out;
}

Status applyChanges(std::string_view payload, DB& db) {
  WorldChanges c;
  if (std::string error = readChanges(payload, c); !error.empty()) return Status::error(error);
  for (const std::string& k : c.GonePlayers) db.Players.erase(k);
  for (const std::string& k : c.GoneTeams) db.Teams.erase(k);
  for (const std::string& k : c.GoneTrades) db.Trades.erase(k);
  for (auto& [k, v] : c.Players) db.Players.insert_or_assign(k, std::move(v));
  for (auto& [k, v] : c.Teams) db.Teams.insert_or_assign(k, std::move(v));
  for (auto& [k, v] : c.Trades) db.Trades.insert_or_assign(k, std::move(v));
  if (c.Config) {
    // Read over the defaults, as the world file's configuration is: a hero taken out of
    // the powers comes back with its default, as it would after a whole save and a start.
    db.Config = std::move(*c.Config);
    for (auto& [hero, power] : defaultConfig().Powers) db.Config.Powers.try_emplace(hero, power);
  }
  for (std::string& line : c.Audit) addAuditLine(db, std::move(line));
  return {};
}

}  // namespace vrd::store
