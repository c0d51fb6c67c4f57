#include "api/view.hpp"

#include "rules/catalogue.hpp"
#include "world/field_forms.hpp"
#include "world/json_forms.hpp"

namespace vrd::api {

namespace {

// The view is the file form read as a generic object (keys sorted, numbers as doubles),
// without the secret fields, plus the model of the soul played and the test soul.
constexpr auto kView = forms::shownEntries<Player, 2>({{
    {"model", [](json::Writer& w, const Player& p) { w.field("model", static_cast<double>(modelID(active(p)))); }},
    {"test_soul",
     [](json::Writer& w, const Player& p) {
       if (p.Trial) w.key("test_soul"), write(w, *p.Trial);  // in its file form
     }},
}});

}  // namespace

void writePublic(json::Writer& w, const Player& p) {
  w.beginObject();
  for (const auto& e : kView) e.write(w, p);
  w.endObject();
}

std::optional<Soul> soul(const Player& p, std::string_view id) {
  if (const Soul* s = ownedSoul(p, id)) return *s;
  return std::nullopt;
}

}  // namespace vrd::api
