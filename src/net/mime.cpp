/*
 * Chooses a Content-Type, from the file name or from the first bytes. The name is looked up in a
 * sorted table; an empty answer tells the caller to fall back on sniffType, which always gives a
 * type.
 */
#include "net/mime.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace vrd::net {

namespace {

// Sorted by extension for the binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kTypes = {{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".glb", "model/gltf-binary"},
    {".gltf", "model/gltf+json"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".ogg", "audio/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
}};

// An entry added out of order would make the binary search miss types, so it stops the build
// instead.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end()));

}  // namespace

std::string_view typeByExtension(std::string_view fileName) {
  size_t slash = fileName.rfind('/');
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  // Only the last extension counts, in lower case: "PHOTO.JPG" is looked up as ".jpg", "a.tar.gz"
  // as ".gz".
  std::string ext(fileName.substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto it = std::lower_bound(kTypes.begin(), kTypes.end(), ext,
                             [](const auto& entry, const std::string& e) { return entry.first < e; });
  // lower_bound returns the next entry when there is no match, as ".htm" for ".gz", so equality
  // must be checked.
  return it != kTypes.end() && it->first == ext ? it->second : std::string_view{};
}

std::string_view sniffType(std::string_view head) {
  // Byte order marks go first, because UTF-16 text is full of zero bytes that the loop would take
  // for binary.
  if (head.starts_with("\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (head.starts_with("\xFF\xFE")) return "text/plain; charset=utf-16le";
  for (unsigned char c : head) {
    // Tab, line feed, form feed, carriage return and escape pass as text, and so do bytes from
    // 0x80 up. The unsigned type matters: as negative values those would fall under the first
    // test.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace vrd::net
