/*
 * Drives the login handler through the test fixture, checking its replies and then the accounts,
 * sessions and saved world behind them. The first group of tests covers a single caller:
 * registration, name and password rules, codes, bans, capacity, session replacement and a failed
 * save. The digest is then compared with an independent reference built here on OpenSSL. The last
 * group changes the world halfway through a login, using the server's clock as the hook, to show
 * that the state under the lock decides the answer.
 */
#include <openssl/evp.h>
#include <unistd.h>

#include <functional>

#include "api/accounts.hpp"
#include "fixture.hpp"
#include "world/world.hpp"

namespace vrd::test {
namespace {

class Login : public ApiTest {
 protected:
  // An empty code leaves the key out of the body altogether, so calls without a code test a
  // missing field and not an empty string.
  api::Response login(const std::string& name, const std::string& password, const std::string& code = "") {
    boost::json::object o{{"name", name}, {"password", password}};
    if (!code.empty()) o["code"] = code;
    return api::login(s(), post(boost::json::serialize(o)));
  }
  void expectRefused(const api::Response& rs, int status, const std::string& text) {
    EXPECT_EQ(rs.status, status);
    EXPECT_EQ(errorText(rs), text);
  }
};

// Registers as "Ana" and finds the account under "ana": names are folded to lower case before they
// become keys, which is why "ANA" logs into the same account at the end.
TEST_F(Login, RegistrationWithTheInviteCreatesTheAccountAndASession) {
  api::Response rs = login("Ana", "password1", s().invite);
  ASSERT_EQ(rs.status, 200) << rs.body;
  EXPECT_EQ(rs.contentType, "application/json");
  EXPECT_TRUE(rs.body.starts_with(R"({"config":{"version":"1.0.6",)"));
  auto o = body(rs);
  EXPECT_EQ(o.at("protocol").as_int64(), 1);
  std::string token(o.at("token").as_string());
  EXPECT_EQ(token.size(), 48u);
  const auto& pl = o.at("player").as_object();
  EXPECT_EQ(pl.at("name").as_string(), "ana");
  EXPECT_EQ(pl.at("coins").as_int64(), 1000);
  EXPECT_EQ(pl.at("hp").as_int64(), 100);
  EXPECT_EQ(pl.at("model").as_int64(), 2);
  EXPECT_EQ(pl.at("souls").as_array().size(), 1u);
  // Salt and hash are stored in the same player record, so these two guard against the reply
  // exposing them.
  EXPECT_FALSE(pl.contains("salt"));
  EXPECT_FALSE(pl.contains("hash"));
  EXPECT_FALSE(pl.at("owner").as_bool());

  const Player& ana = s().db.Players.at("ana");
  EXPECT_EQ(ana.Hash, api::digest("password1", ana.Salt));
  EXPECT_EQ(ana.Souls[0].ID, ana.Active);
  EXPECT_TRUE(s().db.Audit.back().ends_with(" Conta criada: ana"));
  // The returned token is itself the key of the session, which lasts 86400 seconds, a day from the
  // login.
  EXPECT_EQ(s().sessions.at(token).Expires, clockNow.sec() + 86400);
  // The account must already be in the saved world when the reply comes back, not just in memory.
  EXPECT_NE(worldFile().find("\"ana\": {"), std::string::npos);

  // An existing account logs in with no code, whatever the server's mode.
  EXPECT_EQ(login("ANA", "password1").status, 200);
  expectRefused(login("ana", "password2"), 403, "Credenciais inválidas");
}

TEST_F(Login, NamesAndPasswordsFollowTheirRules) {
  const std::string bad = "Nome 3–24 caracteres; senha 8–128 caracteres";
  // Open registration lets the passing rows create accounts without a code.
  s().db.Config.Public = true;
  // Every passing row registers from the same address; its limit has tests of its own.
  s().guard.setLimits(guard::ThrottleLimits{.registrations = 100});
  // The rows sit on both sides of each limit: names of 2, 24 and 25 characters, passwords of 7,
  // 128 and 129. The accented name is only four characters long, so it fails for its letter and
  // not its length. The last password is eight characters in 16 bytes.
  struct Case {
    std::string name;
    std::string password;
    bool ok;
  } cases[] = {
      {"ab", "password", false},
      {std::string(25, 'a'), "password", false},
      {std::string(24, 'a'), "password", true},
      {"a b", "password", false},
      {"a.b", "password", false},
      {"jos\xC3\xA9", "password", false},
      {"user_1-x", "password", true},
      {"\xE2\x84\xAAim", "password", true},  // KELVIN SIGN lower-cases to k
      {"pw7", "1234567", false},
      {"pw129", std::string(129, 'x'), false},
      {"pw128", std::string(128, 'x'), true},
      {"pw16", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true},
  };
  for (const auto& c : cases) {
    api::Response rs = login(c.name, c.password);
    if (c.ok)
      EXPECT_EQ(rs.status, 200) << c.name;
    else
      expectRefused(rs, 400, bad);
  }
  // The folded form is what gets stored: the row's first letter takes three bytes, yet the key is
  // plain ASCII.
  EXPECT_TRUE(s().db.Players.count("kim"));
}

TEST_F(Login, InviteAndOwnerCodes) {
  // A wrong code and a missing one get the same answer.
  expectRefused(login("eve", "password1", "wrong"), 403, "Convite inválido");
  expectRefused(login("eve", "password1"), 403, "Convite inválido");
  ASSERT_EQ(login("boss", "password1", s().ownerCode).status, 200);
  EXPECT_TRUE(s().db.Players.at("boss").Owner);
  EXPECT_TRUE(s().db.Players.at("boss").Admin);
  // With registration open no invitation is needed, so the refusal below comes from the owner code
  // alone: a second use is an error, not an ordinary registration.
  s().db.Config.Public = true;
  expectRefused(login("boss2", "password1", s().ownerCode), 403, "Proprietário já registrado");
  EXPECT_FALSE(s().db.Players.count("boss2"));
  ASSERT_EQ(login("open", "password1").status, 200);
  EXPECT_FALSE(s().db.Players.at("open").Admin);
}

TEST_F(Login, BansAndCapacity) {
  // The zone is pinned so that the expected ban text does not depend on the machine. It is
  // process-wide and stays set after this test.
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_EQ(login("ana", "password1", s().invite).status, 200);
  // The clock stands at 22:13:20Z, so an hour's ban ends at the 23:13:20Z expected below.
  s().db.Players.at("ana").Ban = clockNow.sec() + 3600;
  expectRefused(login("ana", "password1"), 403, "Acesso bloqueado até 2023-11-14T23:13:20Z");
  s().db.Players.at("ana").Ban = clockNow.sec();  // a ban that ends now no longer blocks
  EXPECT_EQ(login("ana", "password1").status, 200);

  // These 18 and ana make the 19 others that bob meets. Were the stale player counted too, bob
  // would meet 20 and be refused as cid is.
  for (int i = 0; i < 18; ++i) addPlayer("p" + std::to_string(i));
  addPlayer("stale").LastSeen = clockNow.sec() - 20;             // exactly 20 s ago: off-line
  EXPECT_EQ(login("ana", "password1").status, 200);              // ana herself is not counted
  ASSERT_EQ(login("bob", "password1", s().invite).status, 200);  // 19 others: bob makes 20
  api::Response full = login("cid", "password1", s().invite);
  expectRefused(full, 409, "Servidor lotado");
  EXPECT_TRUE(s().db.Players.count("cid"));  // the account stays
  // The server is still full, yet a wrong password gets 403 and not 409: credentials are checked
  // before capacity.
  expectRefused(login("cid", "wrongpass"), 403, "Credenciais inválidas");
}

TEST_F(Login, ANewLoginEndsTheOlderSession) {
  auto first = body(login("ana", "password1", s().invite));
  auto second = body(login("ana", "password1"));
  api::Request rq;
  rq.method = "GET";
  rq.authorization = "Bearer " + std::string(first.at("token").as_string());
  api::Response rs = api::state(s(), rq);
  EXPECT_EQ(rs.status, 401);
  EXPECT_EQ(errorText(rs), "Sessão expirada");
  rq.authorization = std::string(second.at("token").as_string());  // no prefix: accepted
  EXPECT_EQ(api::state(s(), rq).status, 200);
}

TEST_F(Login, BodyErrorsComeFirst) {
  api::Request get;
  get.method = "GET";
  api::Response rs = api::login(s(), get);
  EXPECT_EQ(rs.status, 405);
  EXPECT_EQ(rs.body, "{\"error\":\"POST obrigatório\"}\n");
  // Valid JSON of the wrong shape, a numeric name or an array, is answered just like broken JSON.
  for (const char* b : {"", "{", "{\"name\": 5}", "[1]"}) {
    rs = api::login(s(), post(b));
    EXPECT_EQ(rs.status, 400) << b;
    EXPECT_EQ(rs.body, "{\"error\":\"JSON inválido\"}\n");
  }
  api::Request big = post("{}");
  // The flag alone decides here, since the body itself is tiny. The reply also asks for the
  // connection to be closed.
  big.bodyTooLarge = true;
  rs = api::login(s(), big);
  EXPECT_EQ(rs.status, 400);
  EXPECT_TRUE(rs.close);
}

TEST_F(Login, AFailedSaveAnswers500AndKeepsTheSession) {
  // The account and session are made in memory before the save and are not rolled back when it
  // fails, so both are still there after the 500.
  disk.full = true;
  api::Response rs = login("ana", "password1", s().invite);
  EXPECT_EQ(rs.status, 500);
  EXPECT_EQ(errorText(rs), "Falha ao salvar");
  EXPECT_EQ(s().sessions.size(), 1u);
  EXPECT_TRUE(s().db.Players.count("ana"));
}

// SHA-256 of "salt:password", then 120000 more rounds over the raw 32 bytes, not over their hex
// form. Each round overwrites its own input. Only the final value becomes 64 hex digits, with the
// 65th byte for the terminator.
std::string referenceDigest(const std::string& password, const std::string& salt) {
  std::string msg = salt + ":" + password;
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(msg.data(), msg.size(), d, &n, EVP_sha256(), nullptr);
  for (int i = 0; i < 120000; ++i) EVP_Digest(d, 32, d, &n, EVP_sha256(), nullptr);
  char hex[65];
  for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// The two inputs are 13 and 177 bytes, so the first hash is tested both within one 64-byte SHA-256
// block and across several.
TEST(Digest, MatchesTheIteratedDefinition) {
  EXPECT_EQ(api::digest("password", "salt"), referenceDigest("password", "salt"));
  std::string longPassword(128, 'x');
  EXPECT_EQ(api::digest(longPassword, std::string(48, 'a')), referenceDigest(longPassword, std::string(48, 'a')));
  EXPECT_TRUE(api::eq("abc", "abc"));
  EXPECT_FALSE(api::eq("abc", "abd"));
  EXPECT_FALSE(api::eq("abc", "abcd"));
}

}  // namespace
}  // namespace vrd::test

namespace vrd::test {
namespace {

// The digest is computed before the world lock; a world that changes in that window must
// give the reply a fully locked login would. The first clock reading under the lock is
// the hook that changes it.
class LoginRace : public ApiTest {
 protected:
  // Runs one login and calls meanwhile once, at its first clock reading. The flag is set before
  // the call, so a clock reading inside meanwhile cannot start it again. Every reading returns the
  // same starting time.
  api::Response loginWhile(std::function<void()> meanwhile, const std::string& name, const std::string& password,
                           const std::string& code = "") {
    bool done = false;
    Time at = clockNow;
    server->clock = [&, at] {
      if (!done) done = true, meanwhile();
      return at;
    };
    boost::json::object o{{"name", name}, {"password", password}};
    if (!code.empty()) o["code"] = code;
    api::Response rs = api::login(s(), post(boost::json::serialize(o)));
    // The temporary clock refers to locals of this function, so it must be replaced before
    // returning.
    server->clock = [this] { return clockNow; };
    return rs;
  }
  // Creates the account or overwrites its credentials. The salt is derived from the password, so
  // it changes with it and shows afterwards whose account survived.
  void setPassword(const std::string& name, const std::string& password) {
    Player& p = s().db.Players[name];
    p.Name = name;
    p.Salt = "salt-" + password;
    p.Hash = api::digest(password, p.Salt);
  }
};

// Both directions count: a password that was right at the start is refused once changed, and one
// that was wrong at the start is accepted once it has become the current one.
TEST_F(LoginRace, APasswordChangedMeanwhileDecides) {
  setPassword("ana", "old-password");
  api::Response rs = loginWhile([&] { setPassword("ana", "new-password"); }, "ana", "old-password");
  EXPECT_EQ(rs.status, 403);
  EXPECT_EQ(errorText(rs), "Credenciais inválidas");
  EXPECT_EQ(loginWhile([&] { setPassword("ana", "newer-password"); }, "ana", "newer-password").status, 200);
}

// Each name is free when the login starts and taken under the lock. The valid invitation then no
// longer matters: the password must match the new account, whose salt stays untouched.
TEST_F(LoginRace, AnAccountRegisteredMeanwhileIsLoggedIntoNotReplaced) {
  EXPECT_EQ(errorText(loginWhile([&] { setPassword("ana", "theirs-123"); }, "ana", "mine-1234", s().invite)),
            "Credenciais inválidas");
  EXPECT_EQ(s().db.Players.at("ana").Salt, "salt-theirs-123");
  EXPECT_EQ(loginWhile([&] { setPassword("bob", "same-pass"); }, "bob", "same-pass", s().invite).status, 200);
  EXPECT_EQ(s().db.Players.at("bob").Salt, "salt-same-pass");
}

// The mode is flipped each way without a code: closing refuses a registration that began open,
// opening admits one that began closed.
TEST_F(LoginRace, RegistrationFollowsTheModeUnderTheLock) {
  s().db.Config.Public = true;
  api::Response closed = loginWhile([&] { s().db.Config.Public = false; }, "ana", "password1");
  EXPECT_EQ(errorText(closed), "Convite inválido");
  EXPECT_FALSE(s().db.Players.count("ana"));
  api::Response opened = loginWhile([&] { s().db.Config.Public = true; }, "bob", "password1");
  ASSERT_EQ(opened.status, 200);
  const Player& bob = s().db.Players.at("bob");
  EXPECT_EQ(bob.Hash, api::digest("password1", bob.Salt));
  // Here a login to an existing account turns into a registration. The erase also ends the bob
  // reference, so the new account is looked up again below.
  api::Response gone = loginWhile([&] { s().db.Players.erase("bob"); }, "bob", "password1", s().invite);
  ASSERT_EQ(gone.status, 200);  // registered afresh, with its own salt
  EXPECT_EQ(s().db.Players.at("bob").Hash, api::digest("password1", s().db.Players.at("bob").Salt));
}

}  // namespace
}  // namespace vrd::test
