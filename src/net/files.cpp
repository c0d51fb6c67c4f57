/*
 * Turns a request path or a path on disk into a reply: a file whole or in ranges, a directory
 * listing, a redirect or an error. serveStatic, serveStaticAt and serveFile all lead to serve,
 * which opens the path, settles redirects and looks for an index page, then goes on to
 * serveContent or dirList. serveContent checks the request's conditions before type and ranges, so
 * a 304 or 412 leaves without the file being read. The open file travels as a shared pointer into
 * the reply body.
 */
#include "net/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <vector>

#include "net/httpdate.hpp"
#include "net/mime.hpp"
#include "net/ranges.hpp"

namespace vrd::net {

namespace {

constexpr size_t kMaxRanges = 200;

// None means the header is absent or does not apply, so a weaker condition may decide; True and
// False come from a condition that was really tested.
enum class Cond { None, True, False };

// Entity tags are never issued, so If-Match holds only for "*" and If-None-Match fails
// only for "*".
bool listHasStar(std::string_view list) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == "*") return true;
    // The loop must end here after the last item: npos + 1 wraps to 0, so the removal below would
    // take nothing and the same item would come round forever.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

Cond ifMatch(const Incoming& in) {
  std::string_view v = in.header(http::field::if_match);
  if (v.empty()) return Cond::None;
  return listHasStar(v) ? Cond::True : Cond::False;
}

Cond ifNoneMatch(const Incoming& in) {
  std::string_view v = in.header(http::field::if_none_match);
  if (v.empty()) return Cond::None;
  return listHasStar(v) ? Cond::False : Cond::True;
}

// A modification time of 0 means "unknown": no Last-Modified, and the date conditions
// are not applied.
Cond ifUnmodifiedSince(const Incoming& in, int64_t mtime) {
  std::string_view v = in.header(http::field::if_unmodified_since);
  if (v.empty() || mtime == 0) return Cond::None;
  auto t = parseHttpDate(v);
  if (!t) return Cond::None;
  return mtime <= *t ? Cond::True : Cond::False;
}

Cond ifModifiedSince(const Incoming& in, int64_t mtime) {
  if (!in.isGetOrHead()) return Cond::None;
  std::string_view v = in.header(http::field::if_modified_since);
  if (v.empty() || mtime == 0) return Cond::None;
  auto t = parseHttpDate(v);
  if (!t) return Cond::None;
  return mtime <= *t ? Cond::False : Cond::True;
}

Cond ifRange(const Incoming& in, int64_t mtime) {
  if (!in.isGetOrHead()) return Cond::None;
  std::string_view v = in.header(http::field::if_range);
  if (v.empty()) return Cond::None;
  // No tag can match, since none is issued. An unreadable date also gives False below, not None as
  // in the other date conditions: the client wants to join a range to a part it already holds, so
  // any doubt must lead to the whole file.
  if (v.starts_with("\"") || v.starts_with("W/") || mtime == 0) return Cond::False;
  auto t = parseHttpDate(v);
  return t && *t == mtime ? Cond::True : Cond::False;
}

void notModified(Reply& r) {
  r.erase(http::field::content_type);
  r.erase(http::field::content_length);
  r.body().clear();
  r.result(http::status::not_modified);
}

// Answers 304 or 412 when a condition says so (true: the reply is complete). Otherwise
// leaves in range the Range header still to honour.
bool preconditions(Reply& r, const Incoming& in, int64_t mtime, std::string_view& range) {
  Cond c = ifMatch(in);
  if (c == Cond::None) c = ifUnmodifiedSince(in, mtime);
  if (c == Cond::False) {
    r.result(http::status::precondition_failed);
    return true;
  }
  switch (ifNoneMatch(in)) {
    case Cond::False:
      if (in.isGetOrHead())
        notModified(r);
      else
        r.result(http::status::precondition_failed);
      return true;
    case Cond::None:
      if (ifModifiedSince(in, mtime) == Cond::False) {
        notModified(r);
        return true;
      }
      break;
    // If-None-Match was sent and holds, so If-Modified-Since is not looked at: the tag condition
    // outranks the date.
    case Cond::True:
      break;
  }
  range = in.header(http::field::range);
  if (!range.empty() && ifRange(in, mtime) == Cond::False) range = {};
  return false;
}

void setLastModified(Reply& r, int64_t mtime) {
  if (mtime != 0) r.set(http::field::last_modified, httpDate(mtime));
}

std::string randomBoundary() {
  // One generator per thread needs no lock. Sixty hex digits stay under multipart's limit of 70
  // characters and make a clash with the file's own bytes very unlikely.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string b(60, '0');
  for (char& c : b) c = kHex[gen() & 15];
  return b;
}

// The header names the last byte inclusively, hence the - 1: start 200 and length 300 in a file of
// 1000 give "bytes 200-499/1000".
std::string contentRange(const ByteRange& br, uint64_t size) {
  return "bytes " + std::to_string(br.start) + "-" + std::to_string(br.start + br.length - 1) + "/" +
         std::to_string(size);
}

void serveContent(Reply& r, const Incoming& in, std::string_view name, const struct stat& st,
                  std::shared_ptr<const OpenFile> file) {
  const int64_t mtime = st.st_mtim.tv_sec;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Set before the conditions are checked, so that a 304 carries it as well.
  setLastModified(r, mtime);
  std::string_view rangeHeader;
  if (preconditions(r, in, mtime, rangeHeader)) return;

  std::string ctype(typeByExtension(name));
  if (ctype.empty()) {
    char head[512];
    ssize_t n = ::pread(file->fd(), head, sizeof head, 0);
    ctype = sniffType(std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0));
  }
  r.set(http::field::content_type, ctype);

  RangeSet rs = parseRange(rangeHeader, size);
  if (rs.error != RangeError::None) {
    if (rs.error == RangeError::NoOverlap) {
      r.set(http::field::content_range, "bytes */" + std::to_string(size));
      plainText(r, http::status::range_not_satisfiable, "invalid range: failed to overlap");
    } else {
      plainText(r, http::status::range_not_satisfiable, "invalid range");
    }
    return;
  }
  // Ranges that add up to more than the file, or too many of them (each part costs a
  // part header), are a waste or an attack: send it whole.
  uint64_t asked = 0;
  for (const ByteRange& br : rs.ranges) asked += br.length;
  // In a file of 1000 bytes, 0-799 and 200-999 ask for 1600 and get the whole file with 200; 0-499
  // and 500-999 ask for exactly 1000 and still go out as two parts.
  if (asked > size || rs.ranges.size() > kMaxRanges) rs.ranges.clear();

  Payload& body = r.body();
  body.clear();
  body.file = std::move(file);
  if (rs.ranges.empty()) {
    r.result(http::status::ok);
    body.appendFile(0, size);
  } else if (rs.ranges.size() == 1) {
    r.result(http::status::partial_content);
    r.set(http::field::content_range, contentRange(rs.ranges[0], size));
    body.appendFile(rs.ranges[0].start, rs.ranges[0].length);
  } else {
    r.result(http::status::partial_content);
    std::string boundary = randomBoundary();
    r.set(http::field::content_type, "multipart/byteranges; boundary=" + boundary);
    bool first = true;
    for (const ByteRange& br : rs.ranges) {
      // The line break before a boundary belongs to the boundary, not to the part before it, so
      // the first goes without and the later ones need it.
      body.append((first ? "--" : "\r\n--") + boundary + "\r\nContent-Range: " + contentRange(br, size) +
                  "\r\nContent-Type: " + ctype + "\r\n\r\n");
      body.appendFile(br.start, br.length);
      first = false;
    }
    body.append("\r\n--" + boundary + "--\r\n");
  }
  r.set(http::field::accept_ranges, "bytes");
}

void dirList(Reply& r, const std::string& fsPath) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(fsPath.c_str());
  if (!dir) {
    plainText(r, http::status::internal_server_error, "Error reading directory");
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems report no type here, so it has to be asked for. Links are not followed,
    // just as d_type marks a link as a link.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) name += '/';
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());

  std::string html = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const std::string& n : names) html += "<a href=\"" + escapePath(n) + "\">" + htmlEscape(n) + "</a>\n";
  html += "</pre>\n";
  r.set(http::field::content_type, "text/html; charset=utf-8");
  r.body().clear();
  r.body().append(std::move(html));
}

std::string_view baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// When error is 0, file is set and st describes it; otherwise error holds an errno value and file
// is null.
struct Opened {
  std::shared_ptr<const OpenFile> file;
  struct stat st {};
  int error = 0;
};

// Regular files and directories only: a device or a pipe in the web directory is not a
// page, and opening one must not stall the I/O thread.
Opened openPath(const std::string& fsPath) {
  Opened o;
  // open() would stop at the NUL and open the shorter path before it, so such a name counts as
  // missing.
  if (fsPath.find('\0') != std::string::npos) {
    o.error = ENOENT;
    return o;
  }
  // Without O_NONBLOCK, opening a pipe would wait for a writer before its type could be checked.
  // The type is then read from the descriptor, so it belongs to the file actually opened even if
  // the path changes meanwhile.
  int fd = ::open(fsPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    o.error = errno;
    return o;
  }
  o.file = std::make_shared<const OpenFile>(fd);
  if (::fstat(fd, &o.st) != 0) {
    o.error = errno;
  } else if (!S_ISREG(o.st.st_mode) && !S_ISDIR(o.st.st_mode)) {
    o.error = ENOENT;
  }
  if (o.error) o.file.reset();
  return o;
}

void openError(Reply& r, int error) {
  if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP)
    notFound(r);
  else if (error == EACCES || error == EPERM)
    plainText(r, http::status::forbidden, "403 Forbidden");
  else
    plainText(r, http::status::internal_server_error, "500 Internal Server Error");
}

void serve(Reply& r, const Incoming& in, const std::string& fsPath, bool redirect) {
  const std::string& url = in.target.path;
  // Tested before anything is opened, so it redirects whether or not the file exists. From
  // "/docs/index.html", "./" resolves to "/docs/".
  if (redirect && url.ends_with("/index.html")) return localRedirect(r, in, "./");

  Opened o = openPath(fsPath);
  if (o.error) return openError(r, o.error);
  bool isDir = S_ISDIR(o.st.st_mode);
  if (redirect) {
    // From "/docs", "docs/" resolves to "/docs/"; without that slash, relative links in the page
    // would resolve one level too high. The line below sends "/a.txt/" to "../a.txt". Names are
    // escaped again because url is already decoded.
    if (isDir && !url.ends_with('/')) return localRedirect(r, in, escapePath(baseName(url)) + "/");
    if (!isDir && url.ends_with('/')) return localRedirect(r, in, "../" + escapePath(baseName(url)));
  }
  std::string name(baseName(fsPath));
  if (isDir) {
    std::string indexPath = fsPath;
    if (!indexPath.ends_with('/')) indexPath += '/';
    indexPath += "index.html";
    Opened index = openPath(indexPath);
    if (!index.error && S_ISREG(index.st.st_mode)) {
      // Everything is replaced together, so that size, date and contents come from the index page
      // and its name picks the content type.
      o = std::move(index);
      isDir = false;
      name = "index.html";
    }
  }
  if (isDir) {
    if (ifModifiedSince(in, o.st.st_mtim.tv_sec) == Cond::False) return notModified(r);
    setLastModified(r, o.st.st_mtim.tv_sec);
    return dirList(r, fsPath);
  }
  serveContent(r, in, name, o.st, std::move(o.file));
}

}  // namespace

void plainText(Reply& r, http::status status, std::string_view text) {
  r.result(status);
  r.erase(http::field::content_length);
  r.set(http::field::content_type, "text/plain; charset=utf-8");
  r.set("X-Content-Type-Options", "nosniff");
  r.body().clear();
  r.body().append(std::string(text) + "\n");
}

void localRedirect(Reply& r, const Incoming& in, std::string location) {
  // The query is appended as it came, so location must not bring its own: "/docs?x=1" goes to
  // "docs/?x=1".
  if (!in.target.query.empty()) location += "?" + in.target.query;
  r.result(http::status::moved_permanently);
  r.set(http::field::location, location);
  r.body().clear();
}

void serveStatic(Reply& r, const std::string& root, const Incoming& in) { serveStaticAt(r, root, "", in); }

void serveStaticAt(Reply& r, const std::string& root, std::string_view mount, const Incoming& in) {
  std::string_view under = in.target.path;
  // Mount "/admin" turns "/admin/a.css" into "/a.css". The min is needed because removing more
  // than the view holds is undefined.
  under.remove_prefix(std::min(mount.size(), under.size()));
  std::string name = cleanPath(under);  // rooted, no "." or ".." left
  // An empty root means the working directory; without the "." the rooted name would be looked up
  // from the top of the file system. serve tests slashes on the full request path, so its relative
  // redirects also work under a mount.
  serve(r, in, (root.empty() ? std::string(".") : root) + name, true);
}

void serveFile(Reply& r, const Incoming& in, const std::string& fsPath) { serve(r, in, fsPath, false); }

}  // namespace vrd::net
