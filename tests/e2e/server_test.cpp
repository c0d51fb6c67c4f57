// The real server binary on a scratch data directory and a free public port: start-up,
// key files, the world file, both listeners, and the fatal errors of start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "live_server.hpp"
#include "net/http_client.hpp"
#include "net/temp_dir.hpp"

namespace vrd::test {
namespace {

// Handed to the server as VRD_ORIGIN and sent by the client as Origin, so the reply must echo it
// exactly.
constexpr const char* kOrigin = "https://play.example";
// Compared byte for byte with the manifest's body: key order, compact spacing and the final
// newline all count, so a change to the default config must be made here too.
constexpr const char* kDefaultConfig =
    "{\"version\":\"1.0.6\",\"min_protocol\":1,\"arena\":false,\"public\":false,"
    "\"news\":\"Bem-vindos à Vorandia!\",\"powers\":{\"Bills\":100,\"Broly\":93,\"Freeza\":98,\"Gohan\":94,"
    "\"Gojo\":74,\"Goku\":96,\"Mechaman\":75,\"Ninja\":75,\"Slayer\":77,\"Vegeta\":95,\"Vessel\":76,"
    "\"Webrunner\":68,\"Werebeast\":70},\"fusion_costs\":[1000,2000,4000,8000,16000],\"manifest\":\"\"}\n";

// regex_match must cover the whole string, so a trailing newline, an upper-case digit or a 49th
// character fails.
bool isKey(const std::string& s) { return std::regex_match(s, std::regex("[0-9a-f]{48}")); }
// The permission bits alone, without the file type: 0600 for a file only its owner may read and
// write.
unsigned mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST_F(Server, FreshStartKeysManifestHeadersPagesTimeLimitsAndWorldFile) {
  writeFile(tmp / "web/index.html", "home");
  writeFile(tmp / "web/admin/index.html", "panel");
  data = tmp / "deep/er/data";
  const auto started = Clock::now();
  auto server = start({{"VRD_ORIGIN", kOrigin}});
  ASSERT_TRUE(ready(*server)) << log();

  // A client that never finishes its headers, timed while the rest runs.
  Conn slow(port);
  ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nHost: t\r\n"));
  const auto slowSince = Clock::now();

  EXPECT_EQ(mode(data), 0700u);
  std::vector<std::string> keys;
  for (const char* name : {"admin.key", "owner.key", "invite.key"}) {
    std::string key = readFile(data + "/" + name);
    EXPECT_TRUE(isKey(key)) << name << ": " << key;
    EXPECT_EQ(mode(data + "/" + name), 0600u) << name;
    keys.push_back(key);
  }

  auto manifest = fetch(port, "GET", "/api/manifest");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->result(), http::status::ok);
  EXPECT_EQ((*manifest)[http::field::cache_control], "no-store");
  EXPECT_EQ((*manifest)[http::field::content_type], "application/json");
  EXPECT_EQ(manifest->body(), kDefaultConfig);

  auto allowed = fetch(port, "OPTIONS", "/no/such/path", {{"Origin", kOrigin}});
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->result(), http::status::no_content);
  EXPECT_EQ((*allowed)[http::field::access_control_allow_origin], kOrigin);
  EXPECT_EQ((*allowed)[http::field::vary], "Origin");
  EXPECT_EQ((*allowed)[http::field::access_control_allow_headers], "Authorization, Content-Type");
  EXPECT_EQ((*allowed)[http::field::access_control_allow_methods], "GET, POST, OPTIONS");
  EXPECT_EQ((*allowed)[http::field::cache_control], "");
  EXPECT_EQ(allowed->body(), "");
  auto other = fetch(port, "OPTIONS", "/api/state", {{"Origin", "https://elsewhere.example"}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->result(), http::status::no_content);
  EXPECT_EQ((*other)[http::field::access_control_allow_origin], "");

  auto home = fetch(port, "GET", "/");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->body(), "home");
  auto hidden = fetch(port, "GET", "/admin.html");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->result(), http::status::not_found);
  EXPECT_EQ(hidden->body(), "404 page not found\n");
  auto panel = fetch(kAdminPort, "GET", "/");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->result(), http::status::ok);
  EXPECT_EQ(panel->body(), "panel");
  EXPECT_EQ((*panel)[http::field::content_type], "text/html; charset=utf-8");
  auto byName = fetch(kAdminPort, "GET", "/admin.html");
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->result(), http::status::not_found);

  std::string sent;
  EXPECT_TRUE(slow.closes(8s, &sent));
  EXPECT_EQ(sent, "");
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - slowSince).count(), 4.5);

  // The first autosave writes the world file.
  const std::string world = data + "/world.json";
  while (!exists(world) && Clock::now() - started < 12s) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(exists(world));
  std::string saved = readFile(world);
  EXPECT_NE(saved.find("\"players\": {}"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"news\": \"Bem-vindos à Vorandia!\""), std::string::npos) << saved;

  std::string text = log();
  EXPECT_TRUE(std::regex_search(
      text, std::regex("(^|\n)\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} Servidor em 127\\.0\\.0\\.1:" +
                       std::to_string(port) + "\n")))
      << text;
  EXPECT_NE(text.find("http://127.0.0.1:8788"), std::string::npos) << text;
  for (const char* name : {"admin.key", "owner.key", "invite.key"})
    EXPECT_NE(text.find(data + "/" + name), std::string::npos) << name << " in " << text;
  for (const std::string& key : keys) EXPECT_EQ(text.find(key), std::string::npos) << "a key was logged";
}

TEST_F(Server, InviteVariableCountsOnlyPastFiveBytes) {
  // Left open inside the string of "code": each request appends its code and the closing quote and
  // brace.
  const std::string login = "{\"name\":\"newplayer\",\"password\":\"password123\",\"code\":\"";
  for (const std::string value : {"12345", "123456"}) {
    const bool used = value.size() > 5;
    // A directory for each value, so that an invite.key written in the first round cannot be found
    // in the second.
    data = tmp / ("data-" + value);
    auto server = start({{"VRD_INVITE", value}});
    ASSERT_TRUE(ready(*server)) << log();
    EXPECT_EQ(exists(data + "/invite.key"), !used) << value;
    EXPECT_EQ(log().find("VRD_INVITE") != std::string::npos, used) << log();

    auto withValue = fetch(port, "POST", "/api/login", {}, login + value + "\"}");
    ASSERT_TRUE(withValue);
    EXPECT_EQ(withValue->result(), used ? http::status::ok : http::status::forbidden) << withValue->body();
    if (!used) {
      // The same name registers with the file's code, which also shows that the refused attempt
      // did not take the name.
      auto withFile = fetch(port, "POST", "/api/login", {}, login + readFile(data + "/invite.key") + "\"}");
      ASSERT_TRUE(withFile);
      EXPECT_EQ(withFile->result(), http::status::ok) << withFile->body();
    }
    // The admin port is fixed, so this server must be gone before the next round starts its own.
    server->kill();
  }
}

TEST_F(Server, KeyFilesKeptWhenLongEnoughAndNoWebDirectory) {
  // Letters past f and upper case: a kept key need not look like a generated one. The newline
  // added in the file is not part of the key, as the request below sends it without.
  const std::string adminKey = "0123456789abcdefghij0123456789ABCDEFGHIJ";  // 40 bytes
  writeFile(data + "/admin.key", adminKey + "\n");
  // One byte short of 32, and made of a letter isKey refuses, so passing isKey below proves that
  // the file was replaced.
  writeFile(data + "/owner.key", std::string(31, 'k'));
  auto server = start({{"VRD_WEB", tmp / "absent"}});
  ASSERT_TRUE(ready(*server)) << log();

  EXPECT_EQ(readFile(data + "/admin.key"), adminKey + "\n");
  EXPECT_TRUE(isKey(readFile(data + "/owner.key")));
  auto good = fetch(kAdminPort, "GET", "/api/admin", {{"X-Admin-Key", adminKey}});
  ASSERT_TRUE(good);
  EXPECT_EQ(good->result(), http::status::ok) << good->body();
  // One byte too many must fail, so a match on the key's prefix is not enough.
  auto bad = fetch(kAdminPort, "GET", "/api/admin", {{"X-Admin-Key", adminKey + "x"}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->result(), http::status::forbidden);

  // Without a web directory the pages are missing and the JSON endpoints work.
  for (unsigned short p : {port, kAdminPort}) {
    auto page = fetch(p, "GET", "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->result(), http::status::not_found) << p;
  }
  auto manifest = fetch(port, "GET", "/api/manifest");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->result(), http::status::ok);
}

TEST_F(Server, InvalidWorldFileEndsStartUp) {
  // An empty file counts as damaged, not as a new world; the second is JSON cut off in the middle.
  for (const std::string content : {"", "{\"players\": {"}) {
    writeFile(data + "/world.json", content);
    auto server = start();
    EXPECT_EQ(server->wait(5s), 1) << "world file: " << content;
    EXPECT_TRUE(std::regex_search(log(), std::regex("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} .+\n"))) << log();
    EXPECT_EQ(log().find("Servidor em"), std::string::npos);
    EXPECT_FALSE(canConnect(port));
  }
}

// What start-up finds in the data directory and cannot read ends it before anything is
// served, with one log line that names the file and the reason, and leaves the file as it
// was: a key nobody could see is never replaced, nor a world with an empty one. A mode
// that forbids reading stops every user but root, so those cases run the server as
// nobody, and come last: a machine that cannot switch users skips them.
TEST_F(Server, WhatCannotBeReadEndsStartUpAndStaysAsItWas) {
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* file;
    bool byMode;  // a file of mode 0 read by nobody, else a directory in the file's place
  };
  ::chmod(tmp.path().c_str(), 0711);
  int n = 0;
  for (const Case c : {Case{"world.json", false}, Case{"admin.key", false}, Case{"owner.key", false},
                       Case{"invite.key", false}, Case{"world.json", true}, Case{"owner.key", true}}) {
    // Each case has its own directory, so the one bad file is the only thing there to stop the
    // server.
    data = tmp / ("data-" + std::to_string(n++));
    const std::string path = data + "/" + c.file;
    // Forty bytes would be long enough for a key, so the refusal of owner.key comes from the
    // failed open and not from its length.
    const std::string content = c.byMode ? std::string(40, 'k') : "";
    if (c.byMode) {
      writeFile(path, content);
      ASSERT_EQ(::chmod(path.c_str(), 0), 0);
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
      // Nobody owns the directory as well and could replace the file in it, so finding the file
      // unchanged below shows that the server did not try.
      ASSERT_EQ(::chown(data.c_str(), kNobody, kNobody), 0);
      // Stays set for the cases that follow, another reason why those with a mode come last.
      user = kNobody;
    } else {
      writeFile(path + "/kept", "x");
    }
    auto server = start();
    const auto status = server->wait(5s);
    // The status is empty when the wait ran out; it then equals neither number, and the check for
    // 1 below fails instead of skipping.
    if (c.byMode && (status == 126 || status == 127))
      GTEST_SKIP() << "the server cannot run as user " << kNobody << " here (status " << *status << ")";
    EXPECT_EQ(status, 1) << c.file << ": " << log();
    // A directory can be opened for reading and fails only at the read, while mode 0 fails at the
    // open, hence the two verbs.
    const std::string reason = c.byMode ? "open " + path + ": Permission denied" : "read " + path + ": Is a directory";
    // The dot does not match a newline, so a match of the whole log means exactly one line.
    EXPECT_TRUE(std::regex_match(log(), std::regex("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} (.*)\n")) &&
                log().ends_with(" " + reason + "\n"))
        << c.file << ": " << log();
    EXPECT_FALSE(canConnect(port));
    if (c.byMode) {
      EXPECT_EQ(mode(path), 0u);
      // Readable here despite mode 0 because the test itself is still root, which the chown above
      // needed.
      EXPECT_EQ(readFile(path), content);
    } else {
      EXPECT_EQ(readFile(path + "/kept"), "x");
    }
  }
}

// A world file that is a link to nothing is a world file that is not there: a new world.
TEST_F(Server, AWorldFileLinkedToNothingStartsAnEmptyWorld) {
  std::filesystem::create_directories(data);
  std::filesystem::create_symlink(tmp / "gone.json", data + "/world.json");
  auto server = start({{"VRD_INVITE", kInvite}});
  ASSERT_TRUE(ready(*server)) << log();
  EXPECT_FALSE(loginToken(port, "ana").empty());
  // Read right after the login's reply, so a registration is on disk before it is answered.
  // Reading follows links, so the check holds whether the save replaced the link or wrote through
  // it.
  EXPECT_NE(readFile(data + "/world.json").find("\"ana\""), std::string::npos);
}

TEST_F(Server, TrustedProxiesMustBeAddresses) {
  // A host name, an empty entry after the comma, a range and an address with a port: each ends
  // start-up instead of being skipped.
  for (const std::string value : {"localhost", "127.0.0.1,", "10.0.0.0/8", "127.0.0.1:8080"}) {
    auto server = start({{"VRD_TRUSTED_PROXY", value}});
    EXPECT_EQ(server->wait(5s), 1) << value;
    EXPECT_NE(log().find("VRD_TRUSTED_PROXY"), std::string::npos) << log();
    EXPECT_EQ(log().find("Servidor em"), std::string::npos) << log();
  }
  // A space after the comma and an IPv6 address are both accepted.
  auto server = start({{"VRD_TRUSTED_PROXY", "127.0.0.1, ::1"}});
  ASSERT_TRUE(ready(*server)) << log();
}

// A login limit that is no whole number in its range stops the start, naming it, before
// a key file is written; a good one is the limit the players meet.
TEST_F(Server, LoginLimitsAreSettingsCheckedAtStart) {
  const std::pair<const char*, const char*> bad[] = {
      {"VRD_REGISTRATIONS", "0"},
      {"VRD_LOGIN_FAILURES", "five"},
      {"VRD_LOGIN_WAIT", "-1"},
      {"VRD_LOGIN_MAX_WAIT", "1.5"},
      {"VRD_REGISTRATION_WINDOW", "99999999999"},
  };
  for (auto [variable, value] : bad) {
    auto server = start({{variable, value}});
    EXPECT_EQ(server->wait(5s), 1) << variable;
    EXPECT_NE(log().find(std::string(variable) + " deve ser"), std::string::npos) << log();
    EXPECT_FALSE(std::filesystem::exists(data + "/admin.key")) << variable;
  }
  auto server = startReady({{"VRD_REGISTRATIONS", "2"}});
  auto registerFrom = [&](const std::string& name) {
    return fetch(port, "POST", "/api/login", {{"X-Forwarded-For", "192.0.2.7"}},
                 R"({"name":")" + name + R"(","password":"password1","code":")" + kInvite + "\"}")
        ->result_int();
  };
  EXPECT_EQ(registerFrom("ana"), 200);
  EXPECT_EQ(registerFrom("bia"), 200);
  EXPECT_EQ(registerFrom("caio"), 429);
}

TEST_F(Server, TakenAdminPortEndsStartUp) {
  int held = holdPort(kAdminPort);
  ASSERT_GE(held, 0);
  auto server = start();
  // The public port is free, yet one listener alone is not enough: the server exits instead of
  // serving players without the panel.
  EXPECT_EQ(server->wait(5s), 1);
  ::close(held);
  EXPECT_NE(log().find("127.0.0.1:8788"), std::string::npos) << log();
}

}  // namespace
}  // namespace vrd::test
