// The configuration as compact JSON, kept between replies. Every state poll, login and
// manifest carries the whole configuration while it changes only when an administrator
// replaces it: its text is written again only when the configuration differs from the
// one it was last written from, however it was changed.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "world/records.hpp"

namespace vrd {

class ConfigText {
 public:
  // The compact JSON of c, as write() gives it; valid until the next call.
  std::string_view of(const Config& c);

 private:
  std::optional<Config> from_;  // what text_ was written from; none before the first call
  std::string text_;
};

}  // namespace vrd
