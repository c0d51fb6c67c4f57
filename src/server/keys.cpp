/*
 * Turns a data directory into the admin, owner and invite codes. The directory has to exist before
 * readCodes runs, since readKey creates files but no parents. readCodes builds each path with join
 * and passes it to readKey, which trims the stored text and falls back to a new key. Directory
 * errors return as a Status; key file errors end the process.
 */
#include "server/keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/log.hpp"
#include "store/fs.hpp"

namespace vrd::server {

std::string join(const std::string& dir, const char* file) {
  return (std::filesystem::path(dir) / file).lexically_normal().string();
}

Status makeDataDir(const std::string& dir) {
  std::string prefix;
  size_t i = 0;
  // One prefix per round: "/srv/data" gives an empty one (skipped), "/srv", then "/srv/data".
  // Parents thus exist before their children.
  while (i <= dir.size()) {
    size_t slash = dir.find('/', i);
    if (slash == std::string::npos) slash = dir.size();
    prefix = dir.substr(0, slash);
    i = slash + 1;
    if (prefix.empty() || prefix == "." || prefix == "..") continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    // Saved at once, because the stat below may overwrite errno.
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Status::error("mkdir " + prefix + ": " + std::strerror(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

std::string_view trimSpace(std::string_view s) {
  auto spaceAt = [](std::string_view t, bool front) -> size_t {
    static constexpr std::string_view kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                                 "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
                                                 "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    if (t.empty()) return 0;
    char c = front ? t.front() : t.back();
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    // Whole UTF-8 sequences are compared: U+00A0 is C2 A0, so a final "à" (C3 A0) stays although
    // its last byte matches.
    for (std::string_view w : kWide)
      if (front ? t.starts_with(w) : t.ends_with(w)) return w.size();
    return 0;
  };
  while (size_t n = spaceAt(s, true)) s.remove_prefix(n);
  while (size_t n = spaceAt(s, false)) s.remove_suffix(n);
  return s;
}

std::string readKey(const std::string& path, Random& rnd) {
  std::string text;
  if (Status st = store::systemFiles().read(path, text); st.ok()) {
    // A shorter key falls through and is replaced, just as a missing file is.
    if (std::string_view key = trimSpace(text); key.size() >= 32) return std::string(key);
  } else if (!st.isNotFound()) {
    vrd::fatal(st.message());
  }
  std::string key = uid(rnd);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) vrd::fatal("open " + path + ": " + std::strerror(errno));
  Status written = store::writeAll(fd, key, path);
  // A failed close counts as a failed write, but an earlier write error keeps its message.
  if (::close(fd) != 0 && written.ok()) written = Status::error("close " + path + ": " + std::strerror(errno));
  if (!written.ok()) vrd::fatal(written.message());
  return key;
}

Codes readCodes(const std::string& data, const std::string& inviteVariable) {
  SystemRandom rnd;
  Codes c;
  c.adminPath = join(data, "admin.key");
  c.ownerPath = join(data, "owner.key");
  c.admin = readKey(c.adminPath, rnd);
  c.owner = readKey(c.ownerPath, rnd);
  c.invite = inviteVariable;
  c.inviteSource = "VRD_INVITE";
  // Five bytes are still too short; six are used as given.
  if (c.invite.size() <= 5) {
    c.inviteSource = join(data, "invite.key");
    c.invite = readKey(c.inviteSource, rnd);
  }
  return c;
}

}  // namespace vrd::server
