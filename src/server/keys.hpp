// The data directory and the key files in it: the admin key, the owner's code and the
// invite, each made at the first start and read at every later one.
#pragma once
#include <string>
#include <string_view>

#include "base/random.hpp"
#include "base/status.hpp"

namespace vrd::server {

// path/file, without "." or ".." steps.
std::string join(const std::string& dir, const char* file);

// Creates the directory and its missing parents, owner only. An existing one is fine.
Status makeDataDir(const std::string& dir);

// White space at both ends, as Unicode defines it.
std::string_view trimSpace(std::string_view s);

// A key file's key: its trimmed content when that holds at least 32 bytes, otherwise a
// fresh identifier written over it (owner only, no line end). A key file that is there but
// cannot be read, or one that cannot be written, ends the process: the server must not
// replace a key it could not see, nor run with a key nobody can read.
std::string readKey(const std::string& path, Random& rnd);

// The three codes, each from its key file (made at the first start), the invite
// possibly from its variable.
struct Codes {
  std::string admin, owner, invite;
  std::string adminPath, ownerPath, inviteSource;
};

// inviteVariable is VRD_INVITE's value; a short one is taken for a mistake, not for a code.
Codes readCodes(const std::string& data, const std::string& inviteVariable);

}  // namespace vrd::server
