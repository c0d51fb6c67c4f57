// Request paths: splitting the target, percent-decoding, the canonical form that both
// listeners redirect to, and escaping a path back into a URL.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vrd::net {

struct Target {
  std::string path;   // percent-decoded, always starting with "/"
  std::string query;  // raw, without the "?"
};

// Splits an origin-form ("/a?b") or absolute-form ("http://host/a?b") request target and
// decodes the path. Nothing for a malformed target or escape; "*" is not a path either.
std::optional<Target> parseTarget(std::string_view target);

// The lexical clean of a rooted path: repeated slashes folded, "." segments dropped,
// ".." segments resolved, never climbing above the root.
std::string cleanPath(std::string_view path);

// What a non-canonical request path redirects to: cleanPath, keeping a trailing slash.
// Equal to the input when the path is already canonical.
std::string canonicalPath(std::string_view path);

// A decoded path escaped for use in a URL: everything but letters, digits and
// "-_.~$&+,/:;=@" as %XX. A first segment holding ":" is prefixed with "./" so it
// cannot read as a scheme.
std::string escapePath(std::string_view path);

// Text for HTML: & < > " ' as entities.
std::string htmlEscape(std::string_view text);

}  // namespace vrd::net
