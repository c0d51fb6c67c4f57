#include "api/view.hpp"

#include "rules/catalogue.hpp"
#include "world/json_forms.hpp"

namespace vrd::api {

namespace {

// The view is a generic object: its integers pass through a double on the way out.
void num(json::Writer& w, std::string_view key, int64_t v) { w.field(key, static_cast<double>(v)); }

// A soul inside the view's "souls" is a generic object too: sorted keys, double numbers.
void writeViewSoul(json::Writer& w, const Soul& s) {
  w.beginObject().field("hero", s.Hero).field("id", s.ID);
  num(w, "level", s.Level);
  num(w, "rarity", s.Rarity);
  w.field("variant", s.Variant).endObject();
}

}  // namespace

void writePublic(json::Writer& w, const Player& p) {
  // Keys in ascending byte order.
  w.beginObject().field("active", p.Active).field("admin", p.Admin).field("arena", p.Arena);
  num(w, "ban", p.Ban);
  num(w, "coins", p.Coins);
  num(w, "deaths", p.Deaths);
  num(w, "downed_until", p.DownedUntil);
  num(w, "energy", p.Energy);
  num(w, "form", p.Form);
  num(w, "fragments", p.Fragments);
  num(w, "gems", p.Gems);
  num(w, "hp", p.HP);
  num(w, "last_charge", p.LastCharge);
  num(w, "last_mine", p.LastMine);
  num(w, "last_rescue", p.LastRescue);
  num(w, "last_reward", p.LastReward);
  num(w, "last_skill", p.LastSkill);
  num(w, "last_ult", p.LastUlt);
  w.field("medic", p.Medic);
  num(w, "model", modelID(active(p)));
  num(w, "mute", p.Mute);
  w.field("name", p.Name).field("owner", p.Owner).field("pvp", p.PvP);
  num(w, "rest_at", p.RestAt);
  num(w, "rest_reward", p.RestReward);
  num(w, "saved_form", p.SavedForm);
  w.key("souls");
  if (p.Souls.isNull()) {
    w.null();
  } else {
    w.beginArray();
    for (const Soul& s : p.Souls) writeViewSoul(w, s);
    w.endArray();
  }
  num(w, "spawn_until", p.SpawnUntil);
  w.field("team", p.Team);
  if (p.Trial) w.key("test_soul"), write(w, *p.Trial);
  num(w, "violations", p.Violations);
  w.field("x", p.X).field("yaw", p.Yaw).field("z", p.Z).endObject();
}

std::optional<Soul> soul(const Player& p, std::string_view id) {
  if (const Soul* s = ownedSoul(p, id)) return *s;
  return std::nullopt;
}

}  // namespace vrd::api
