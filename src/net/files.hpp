// Static files from a directory on disk, as browsers and caches expect them: content type
// by extension, index.html or a listing for a directory, Last-Modified with the
// conditional headers, byte ranges, and 404 "404 page not found" for what is missing.
//
// Nothing here locks or touches the world; it runs on the I/O thread. The path is
// cleaned before it is joined to the root, so no request leaves the directory (symlinks
// that the directory itself holds are followed).
#pragma once
#include <string>
#include <string_view>

#include "net/message.hpp"

namespace vrd::net {

// Serves the file or directory that the request path names under root. Also redirects a
// directory asked without its trailing slash, a file asked with one, and ".../index.html"
// to ".../". Headers already in the reply are kept.
void serveStatic(Reply& r, const std::string& root, const Incoming& in);

// The same for a folder mounted at a path prefix ("/admin" serves root for "/admin/..."):
// the part of the request path after mount names the file under root, by the same rules.
// The caller routes only paths equal to mount or under it here.
void serveStaticAt(Reply& r, const std::string& root, std::string_view mount, const Incoming& in);

// Serves one file by its path on disk, with no redirects (the panel page).
void serveFile(Reply& r, const Incoming& in, const std::string& fsPath);

}  // namespace vrd::net
