/*
 * Turns a raw request target into a decoded path and query, and a path back into text for a URL or
 * HTML. parseTarget comes first; canonicalPath then works on its decoded result, so an escaped
 * "%2e%2e" is resolved like a plain "..". For a redirect, the canonical path goes through
 * escapePath, and the resulting location through htmlEscape for the link. The functions share no
 * state.
 */
#include "net/paths.hpp"

#include <vector>

namespace vrd::net {

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only s is folded to lower case, so prefix must be given in lower case.
static bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::optional<Target> parseTarget(std::string_view target) {
  // Absolute form: the authority is not ours to check; only the path counts.
  bool absolute = false;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (startsWithNoCase(target, scheme)) {
      target.remove_prefix(scheme.size());
      size_t end = target.find_first_of("/?");
      target = end == std::string_view::npos ? std::string_view("/") : target.substr(end);
      absolute = true;
      break;
    }
  }
  if (target.empty() || (target[0] != '/' && !(absolute && target[0] == '?'))) return std::nullopt;
  Target t;
  std::string_view raw = target;
  // Split before decoding, so an escaped "%3F" stays part of the path.
  if (size_t q = target.find('?'); q != std::string_view::npos) {
    raw = target.substr(0, q);
    t.query = target.substr(q + 1);
  }
  if (raw.empty()) raw = "/";
  t.path.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      t.path += raw[i];
      continue;
    }
    // Both digits must be present: in "/%4", i is 1 and the size 3, so 3 >= 3 rejects it.
    if (i + 2 >= raw.size()) return std::nullopt;
    int hi = hexValue(raw[i + 1]), lo = hexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    t.path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return t;
}

std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> segs;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    // "/a/./b//../c" pushes a and b, pops b, then pushes c, giving "/a/c"; at the root there is
    // nothing to pop.
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view s : segs) out.append("/").append(s);
  return out.empty() ? "/" : out;
}

std::string canonicalPath(std::string_view path) {
  std::string clean = cleanPath(path);
  // cleanPath drops the trailing slash, so it is put back, except on the root, which would become
  // "//".
  if (!path.empty() && path.back() == '/' && clean != "/") clean += '/';
  return clean;
}

// Takes unsigned char so that UTF-8 bytes are 128 or more, match no range and get escaped.
static bool keepInURL(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

std::string escapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // A rooted path has an empty first segment and never gets the prefix.
  std::string_view first = path.substr(0, path.find('/'));
  if (first.find(':') != std::string_view::npos) out = "./";
  for (unsigned char c : path) {
    if (keepInURL(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// One pass over the input, so the "&" of an entity just written is not escaped again.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace vrd::net
