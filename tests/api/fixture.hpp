// An in-process server on a temporary world file, with a clock the test sets.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/accounts.hpp"
#include "api/saver.hpp"
#include "api/server.hpp"
#include "store/fs.hpp"

namespace vrd::test {

namespace fs = std::filesystem;

// The real disk, which a test can make as full as a full disk: no file can be created.
class Disk final : public store::FileSystem {
 public:
  // Looked at by create alone. While it is set, reads, renames and appends to a file that already
  // exists still reach the real disk.
  bool full = false;
  Status create(const std::string& path, std::unique_ptr<store::WritableFile>& out) override {
    if (full) return Status::error("open " + path + ": No space left on device");
    return real().create(path, out);
  }
  Status openForAppend(const std::string& path, std::unique_ptr<store::WritableFile>& out) override {
    return real().openForAppend(path, out);
  }
  Status read(const std::string& path, std::string& out) override { return real().read(path, out); }
  bool exists(const std::string& path) override { return real().exists(path); }
  Status rename(const std::string& from, const std::string& to) override { return real().rename(from, to); }
  Status remove(const std::string& path) override { return real().remove(path); }
  Status syncDir(const std::string& path) override { return real().syncDir(path); }

 private:
  static store::FileSystem& real() { return store::systemFiles(); }
};

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and the test's name keeps apart the tests of one
    // run.
    dir = fs::temp_directory_path() / ("vrd-api-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    Status st =
        api::newServer((dir / "world.json").string(), "invite-code-0123456789", "admin-key-0123456789abcdef0123456789",
                       "owner-code-0123456789", server, api::SaveMode::World, {}, disk);
    ASSERT_TRUE(st.ok()) << st.message();
    // The lambda reads clockNow at each call, so a test moves the server's time by assigning to
    // it; between assignments time stands still.
    server->clock = [this] { return clockNow; };
  }
  void TearDown() override { fs::remove_all(dir); }

  api::Server& s() { return *server; }

  // A player placed straight into the world, with a session token "tok-<name>".
  Player& addPlayer(const std::string& name, bool online = true) {
    // A name already present is reused: the fields below are set again, the others stay. No lock
    // is taken, so call this while no other thread is using the server.
    Player& p = server->db.Players[name];
    p.Name = name;
    p.Coins = 1000;
    p.HP = 100;
    p.Energy = 100;
    p.X = 125;
    p.Z = 125;
    // Exactly one soul to start with. Tests count from it: after the first draw drawConcurrently
    // expects 2, after six draws 7.
    p.Souls = {Soul{"soul-" + name, "Goku", 2, "Phantom", 1}};
    p.Active = "soul-" + name;
    // An offline player still gets the session below; only the mark of having been seen is left
    // out.
    if (online) api::markSeen(*server, p, clockNow.sec());
    server->sessions["tok-" + name] = api::LoginSession{name, clockNow.sec() + 86400};
    return p;
  }

  static api::Request post(std::string body, std::string token = "") {
    api::Request rq;
    rq.method = "POST";
    rq.body = std::move(body);
    if (!token.empty()) rq.authorization = "Bearer " + token;
    return rq;
  }

  // Also checks the form of the reply: not empty, and ended by a newline, which the parser takes
  // as trailing white space.
  static boost::json::object body(const api::Response& rs) {
    EXPECT_FALSE(rs.body.empty());
    EXPECT_EQ(rs.body.back(), '\n');
    return boost::json::parse(rs.body).as_object();
  }
  static std::string errorText(const api::Response& rs) {
    return std::string(boost::json::parse(rs.body).at("error").as_string());
  }

  // A file that cannot be opened gives an empty string, not an error.
  std::string worldFile() {
    std::ifstream in(dir / "world.json");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  fs::path dir;
  // Declared before server, so it is destroyed after it: the server is given this object and must
  // not outlive it.
  Disk disk;
  std::unique_ptr<api::Server> server;
  Time clockNow = Time::ofSec(1700000000);
};

}  // namespace vrd::test
