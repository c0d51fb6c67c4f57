// The login endpoint under a hostile client: guesses turned away before any digest, the
// real player unaffected elsewhere, new accounts per address, a full digest queue, and
// what the operators see of it.
#include <future>
#include <thread>
#include <vector>

#include "api/refusals.hpp"
#include "fixture.hpp"
#include "guard/login_guard.hpp"
#include "metrics/exposition.hpp"

namespace vrd::test {
namespace {

constexpr const char* kHome = "198.51.100.1";
constexpr const char* kAway = "203.0.113.5";

class Limited : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    s().guard.setClock([this] { return millis; });
    Player& ana = addPlayer("ana", false);
    ana.Salt = "salt-ana";
    ana.Hash = api::digest("password1", ana.Salt);
  }

  api::Response login(const std::string& body, const std::string& peer, const std::string& forwardedFor = "") {
    api::Request rq = post(body);
    rq.peer = peer;
    rq.forwardedFor = forwardedFor;
    return api::login(s(), rq);
  }
  api::Response as(const std::string& name, const std::string& password, const std::string& peer,
                   const std::string& code = "") {
    boost::json::object o{{"name", name}, {"password", password}};
    if (!code.empty()) o["code"] = code;
    return login(boost::json::serialize(o), peer);
  }
  double value(const std::string& series) { return sample(s().metrics.exposition(), series); }
  double digests() { return value("vorandel_login_digest_duration_seconds_count"); }

  // The limits' clock and the world's move on together.
  void later(int64_t ms) {
    millis += ms;
    clockNow = clockNow.plusMs(ms);
  }

  int64_t millis = 5'000'000;
};

TEST_F(Limited, GuessesPastFiveAreTurnedAwayBeforeAnyDigest) {
  for (int i = 0; i < 5; ++i) {
    api::Response rs = as("ana", "wrong-pass", kHome);
    ASSERT_EQ(rs.status, 403);
    EXPECT_EQ(rs.body, "{\"error\":\"Credenciais inválidas\"}\n");  // as ever
    EXPECT_EQ(rs.retryAfter, 0);
  }
  const double checked = digests();
  api::Response rs = as("ana", "wrong-pass", kHome);
  EXPECT_EQ(rs.status, 429);
  EXPECT_EQ(rs.contentType, "application/json");
  EXPECT_EQ(rs.body, "{\"error\":\"Muitas tentativas com esta conta; tente de novo em 1 segundo\"}\n");
  EXPECT_EQ(rs.retryAfter, 1);
  EXPECT_EQ(as("ana", "password1", kHome).status, 429);  // the right password waits too
  EXPECT_EQ(digests(), checked);

  // The real player elsewhere logs in at once.
  EXPECT_EQ(as("ana", "password1", kAway).status, 200);

  // The wait doubles with every failure after it.
  millis += 1000;
  EXPECT_EQ(as("ana", "wrong-pass", kHome).status, 403);
  millis += 1000;
  EXPECT_EQ(errorText(as("ana", "password1", kHome)), "Muitas tentativas com esta conta; tente de novo em 1 segundo");
  millis += 1000;
  // Once through, the right password clears the count.
  EXPECT_EQ(as("ana", "password1", kHome).status, 200);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(as("ana", "wrong-pass", kHome).status, 403) << i;
}

TEST_F(Limited, AForgedForwardedForNeverEscapesTheClientsOwnAddress) {
  auto guess = [&](const char* peer, const char* forwardedFor) {
    return login(R"({"name":"ana","password":"wrong-pass"})", peer, forwardedFor).status;
  };
  // No proxy is trusted: every made-up header lands on the client's own count.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(guess(kHome, ("192.0.2." + std::to_string(i)).c_str()), 403);
  EXPECT_EQ(guess(kHome, "192.0.2.77"), 429);
  EXPECT_EQ(guess(kHome, ""), 429);

  // Behind a trusted proxy the clients it names are counted apart, and a client's own
  // entries before the proxy's count for nothing.
  ASSERT_TRUE(guard::TrustedProxies::parse("127.0.0.1", s().guard.proxies).ok());
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(guess("127.0.0.1", ("192.0.2." + std::to_string(i) + ", 192.0.2.50").c_str()), 403);
  EXPECT_EQ(guess("127.0.0.1", "192.0.2.51, 192.0.2.50"), 429);
  EXPECT_EQ(guess("127.0.0.1", "192.0.2.60"), 403);
  // A client that is not the proxy stays itself, even naming another.
  EXPECT_EQ(guess(kHome, "192.0.2.61"), 429);
}

TEST_F(Limited, ATurnedAwayClientsOwnConnectionIsHeldForAMomentAProxysNever) {
  for (int i = 0; i < 5; ++i) {
    api::Response rs = as("ana", "wrong-pass", kHome);
    ASSERT_EQ(rs.status, 403);
    EXPECT_EQ(rs.holdMs, 0);  // checked and found wrong: answered as ever
  }
  api::Response rs = as("ana", "wrong-pass", kHome);
  EXPECT_EQ(rs.status, 429);
  EXPECT_EQ(rs.holdMs, api::kRefusalHoldMs);
  // The quick form holds alike.
  api::Request rq = post(R"({"name":"ana","password":"wrong-pass"})");
  rq.peer = kHome;
  api::Response quick;
  ASSERT_TRUE(api::loginAtOnce(s(), rq, quick));
  EXPECT_EQ(quick.status, 429);
  EXPECT_EQ(quick.holdMs, api::kRefusalHoldMs);
  // A proxy's connection carries other players' requests: never held.
  ASSERT_TRUE(guard::TrustedProxies::parse("127.0.0.1", s().guard.proxies).ok());
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(login(R"({"name":"ana","password":"wrong-pass"})", "127.0.0.1", kAway).status, 403);
  rs = login(R"({"name":"ana","password":"wrong-pass"})", "127.0.0.1", kAway);
  EXPECT_EQ(rs.status, 429);
  EXPECT_EQ(rs.holdMs, 0);
  // Nor is a connection that is no socket at all.
  rs = login(R"({"name":"ana","password":"wrong-pass"})", "memory");
  for (int i = 0; i < 5; ++i) rs = login(R"({"name":"ana","password":"wrong-pass"})", "memory");
  EXPECT_EQ(rs.status, 429);
  EXPECT_EQ(rs.holdMs, 0);
}

TEST_F(Limited, AnAddressWithThirtyFailuresInAMinuteWaitsAMinute) {
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(as("user" + std::to_string(i), "wrong-pass", kHome, "wrong-code").status, 403) << i;
  api::Response rs = as("ana", "password1", kHome);
  EXPECT_EQ(rs.status, 429);
  EXPECT_EQ(errorText(rs), "Muitas tentativas deste endereço; tente de novo em 1 minuto");
  EXPECT_EQ(rs.retryAfter, 60);
  EXPECT_EQ(as("ana", "password1", kAway).status, 200);
  millis += 60'000;
  EXPECT_EQ(as("ana", "password1", kHome).status, 200);
}

TEST_F(Limited, TwentyFriendsBehindOneAddressAllRegisterOpenOrByInvitation) {
  for (bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "by invitation");
    s().db.Config.Public = open;
    const std::string prefix = open ? "open" : "invited";
    const std::string code = open ? "" : s().invite;
    // A room of friends on one router, one after another within the same minute.
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(as(prefix + std::to_string(i), "password1", kHome, code).status, 200) << i;
      later(1000);
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(as(prefix + std::to_string(i), "password1", kHome).status, 200) << i;
    later(21'000);  // all offline again, so that the server is not full
    // The twenty-first within ten minutes is a spree.
    api::Response rs = as(prefix + "x", "password1", kHome, code);
    EXPECT_EQ(rs.status, 429);
    EXPECT_EQ(errorText(rs), "Muitas contas criadas deste endereço; tente de novo em 10 minutos");
    EXPECT_EQ(s().db.Players.count(prefix + "x"), 0u);
    // Another address registers.
    EXPECT_EQ(as(prefix + "x", "password1", kAway, code).status, 200);
    later(10 * 60'000);
    EXPECT_EQ(as(prefix + "y", "password1", kHome, code).status, 200);
    later(10 * 60'000);
  }
  // A refused registration takes no place: a wrong code, a taken owner.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(as("guess" + std::to_string(i), "password1", "192.0.2.9", "nope").status, 403);
  s().db.Players.at("ana").Owner = true;
  EXPECT_EQ(errorText(as("owner2", "password1", "192.0.2.9", s().ownerCode)), "Proprietário já registrado");
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(as("late" + std::to_string(i), "password1", "192.0.2.9", s().invite).status, 200);
}

TEST_F(Limited, ADayHoldsSixtyNewAccountsPerAddress) {
  s().db.Config.Public = true;
  int created = 0;
  // Rooms of twenty, every ten minutes: three go through, the fourth waits for the day.
  for (int room = 0; room < 4; ++room) {
    for (int i = 0; i < 20; ++i)
      created += as("r" + std::to_string(room) + "p" + std::to_string(i), "password1", kHome).status == 200;
    later(10 * 60'000);
  }
  EXPECT_EQ(created, 60);
  api::Response rs = as("late", "password1", kHome);
  EXPECT_EQ(rs.status, 429);
  // The first room registered 40 minutes ago: the day ends for it in 23 h 20 min.
  EXPECT_EQ(errorText(rs), "Muitas contas criadas deste endereço; tente de novo em 24 horas");
  EXPECT_EQ(rs.retryAfter, 24 * 3600 - 40 * 60);
  later(24 * 3600'000 - 40 * 60'000);
  EXPECT_EQ(as("late", "password1", kHome).status, 200);
}

TEST_F(Limited, UnreadableBodiesAreRefusedBeforeAnyDigestAndCountForNothing) {
  api::Request huge = post(std::string(70000, ' '));
  huge.bodyTooLarge = true;
  huge.peer = kHome;
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(login(R"({"name":"ana","password":"wrong-pass")", kHome).status, 400);
    EXPECT_EQ(login(R"({"name":"ana","password":12})", kHome).status, 400);
    EXPECT_EQ(login(R"({"name":"ana","password":"short"})", kHome).status, 400);
    EXPECT_EQ(api::login(s(), huge).status, 400);
  }
  EXPECT_EQ(digests(), 0);
  EXPECT_EQ(as("ana", "password1", kHome).status, 200);
}

TEST_F(Limited, AFullDigestQueueAnswersAtOnceAndTheRefusalsAreCounted) {
  guard::ThrottleLimits few;
  few.registrations = 3;
  s().guard.setLimits(few);
  // Sixteen guesses from sixteen addresses wait for a held pool; the next finds no room.
  s().guard.digests.pause();
  std::vector<std::future<int>> waiting;
  for (int i = 0; i < 16; ++i)
    waiting.push_back(std::async(std::launch::async,
                                 [this, i] { return as("ana", "wrong-pass", "192.0.2." + std::to_string(i)).status; }));
  while (s().guard.digests.queued() < 16) std::this_thread::yield();
  api::Response rs = as("ana", "password1", kAway);
  EXPECT_EQ(rs.status, 503);
  EXPECT_EQ(rs.body, "{\"error\":\"Servidor ocupado; tente de novo em instantes\"}\n");
  s().guard.digests.resume();
  for (auto& w : waiting) EXPECT_EQ(w.get(), 403);
  // The refused attempt took no place among the address's failures.
  EXPECT_EQ(as("ana", "password1", kAway).status, 200);

  for (int i = 0; i < 6; ++i) as("ana", "wrong-pass", kHome);
  for (int i = 0; i < 3; ++i) as("new" + std::to_string(i), "password1", kHome, s().invite);
  EXPECT_EQ(as("new3", "password1", kHome, s().invite).status, 429);
  EXPECT_EQ(value(R"(vorandel_logins_total{reason="account",result="throttled"})"), 1);
  EXPECT_EQ(value(R"(vorandel_logins_total{reason="address",result="throttled"})"), 0);
  EXPECT_EQ(value(R"(vorandel_logins_total{reason="registration",result="throttled"})"), 1);
  EXPECT_EQ(value(R"(vorandel_logins_total{reason="queue_full",result="throttled"})"), 1);
  EXPECT_EQ(value(R"(vorandel_logins_total{result="refused"})"), 16 + 5);
  EXPECT_EQ(value(R"(vorandel_logins_total{result="registered"})"), 3);
}

TEST_F(Limited, TheQuickFormTurnsAwayWhatNeedsNoWorldAndPassesTheRestOn) {
  auto quick = [&](const std::string& body, const std::string& peer, api::Response& rs) {
    api::Request rq = post(body);
    rq.peer = peer;
    return api::loginAtOnce(s(), rq, rs);
  };
  const std::string wrong = R"({"name":"ana","password":"wrong-pass"})";
  api::Response rs;
  EXPECT_FALSE(quick(wrong, kHome, rs));  // a guess to check: for the workers
  EXPECT_TRUE(quick(R"({"name":"ana")", kHome, rs));
  EXPECT_EQ(rs.status, 400);
  EXPECT_EQ(rs.body, "{\"error\":\"JSON inválido\"}\n");

  for (int i = 0; i < 5; ++i) ASSERT_EQ(login(wrong, kHome).status, 403);
  rs = {};
  EXPECT_TRUE(quick(wrong, kHome, rs));
  EXPECT_EQ(rs.status, 429);
  EXPECT_EQ(rs.retryAfter, 1);
  rs = {};
  EXPECT_FALSE(quick(wrong, kAway, rs));
  EXPECT_EQ(digests(), 5);
  EXPECT_EQ(value(R"(vorandel_logins_total{reason="account",result="throttled"})"), 1);
  EXPECT_EQ(value(R"(vorandel_logins_total{result="refused"})"), 6);
}

TEST_F(Limited, ATurnedAwayGuessNeverWaitsForTheWorld) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(as("ana", "wrong-pass", kHome).status, 403);
  std::future<int> guess;
  {
    MutexLock world(s().mu);
    guess = std::async(std::launch::async, [this] { return as("ana", "wrong-pass", kHome).status; });
    // Answered while the world lock is held elsewhere; a wait for it would never end here.
    ASSERT_EQ(guess.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  EXPECT_EQ(guess.get(), 429);
}

}  // namespace
}  // namespace vrd::test
