// The world file reader on arbitrary bytes. Every text it reads must be UTF-8 (invalid
// bytes become U+FFFD), and whatever it accepts must survive a restart unchanged:
// written, read back over the defaults and written again, the bytes are the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support.hpp"
#include "world/json_forms.hpp"
#include "world_checks.hpp"

namespace {

using namespace vrd;

void text(std::string_view s) { FUZZ_CHECK(fuzz::validUtf8(s), "world text is not UTF-8", s); }

void texts(const List<std::string>& l) {
  for (const std::string& s : l) text(s);
}

void checkTexts(const DB& db) {
  for (const auto& [key, p] : db.Players) {
    for (std::string_view s : {key, p.Name, p.Salt, p.Hash, p.Active, p.Team}) text(s);
    for (const Soul& s : p.Souls)
      for (std::string_view t : {s.ID, s.Hero, s.Variant}) text(t);
  }
  for (const auto& [key, t] : db.Teams) {
    for (std::string_view s : {key, t.ID, t.Leader}) text(s);
    texts(t.Members), texts(t.Invites), texts(t.Requests);
  }
  for (const auto& [key, t] : db.Trades)
    for (std::string_view s : {key, t.ID, t.A, t.B, t.OfferA, t.OfferB}) text(s);
  for (std::string_view s : {db.Config.Version, db.Config.News, db.Config.Manifest}) text(s);
  for (const auto& [hero, power] : db.Config.Powers) text(hero);
  texts(db.Audit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DB db;
  db.Config = defaultConfig();
  if (!readWorld(std::string_view(reinterpret_cast<const char*>(data), size), db).empty()) return 0;
  checkTexts(db);
  (void)fuzz::roundTrip(db);
  return 0;
}
