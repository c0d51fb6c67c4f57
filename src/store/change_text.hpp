// The pieces of a change's text that the journal's frames and the history's entries share:
// which records of a map differ from the copy last written, and how the changed records
// and the removed keys are written.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/list.hpp"
#include "json/writer.hpp"
#include "world/field_forms.hpp"
#include "world/json_forms.hpp"
#include "world/records.hpp"

namespace vrd::store::text {

template <class V>
std::string compact(const V& v) {
  std::string out;
  json::Writer w(out);
  write(w, v);
  return out;
}

// The records of one map that differ from the copy last written, and the keys gone
// since; the copy is brought up to date.
template <class V>
void diff(const Map<V>& now, Map<V>& written, Map<const V*>& changed, std::vector<std::string>& gone) {
  auto c = written.begin();
  for (const auto& [key, v] : now) {
    while (c != written.end() && c->first < key) gone.push_back(c->first), c = written.erase(c);
    if (c != written.end() && c->first == key) {
      if (!forms::sameSaved(c->second, v)) c->second = v, changed.emplace(key, &v);
    } else {
      c = written.emplace_hint(c, key, v);
      changed.emplace(key, &v);
    }
    ++c;
  }
  for (; c != written.end(); c = written.erase(c)) gone.push_back(c->first);
}

template <class V>
void writeSection(json::Writer& w, std::string_view key, const Map<const V*>& changed) {
  if (changed.empty()) return;
  w.key(key).beginObject();
  for (const auto& [k, v] : changed) w.key(k), write(w, *v);
  w.endObject();
}

inline void writeNames(json::Writer& w, std::string_view key, const std::vector<std::string>& names) {
  if (names.empty()) return;
  w.key(key).beginArray();
  for (const std::string& n : names) w.str(n);
  w.endArray();
}

// After the players: the teams and trades that differ from the copies last written (and
// the keys gone), the configuration when it changed and the audit lines added since;
// the copies are brought up to date. Whether it wrote anything.
inline bool writeRest(json::Writer& w, const DB& db, Map<Team>& teams, Map<Trade>& trades, std::string& config,
                      int64_t& audit) {
  Map<const Team*> changedTeams;
  Map<const Trade*> changedTrades;
  std::vector<std::string> goneTeams, goneTrades;
  diff(db.Teams, teams, changedTeams, goneTeams);
  diff(db.Trades, trades, changedTrades, goneTrades);
  writeSection(w, "teams", changedTeams);
  writeNames(w, "gone_teams", goneTeams);
  writeSection(w, "trades", changedTrades);
  writeNames(w, "gone_trades", goneTrades);
  bool any = !changedTeams.empty() || !changedTrades.empty() || !goneTeams.empty() || !goneTrades.empty();
  if (std::string now = compact(db.Config); now != config) {
    w.key("config").raw(now);
    config = std::move(now);
    any = true;
  }
  if (size_t added = std::min<size_t>(static_cast<size_t>(db.AuditAdded - audit), db.Audit.size()); added > 0) {
    w.key("audit").beginArray();
    for (auto it = db.Audit.end() - static_cast<std::ptrdiff_t>(added); it != db.Audit.end(); ++it) w.str(*it);
    w.endArray();
    any = true;
  }
  audit = db.AuditAdded;
  return any;
}

}  // namespace vrd::store::text
