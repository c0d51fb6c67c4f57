// The configuration's revision in the admin API: GET /api/admin carries an ETag of the
// configuration it shows, and a "config" sent with If-Match for a configuration that has
// changed since is refused with 412 and the configuration as it is now, so that two
// panels saving at the same moment never lose one another's change.
#include <boost/json.hpp>
#include <functional>
#include <future>
#include <latch>
#include <string>

#include "fixture.hpp"
#include "world/world.hpp"

namespace vrd::test {
namespace {

class Revision : public ApiTest {
 protected:
  api::Response get() {
    api::Request rq;
    rq.method = "GET";
    rq.adminKey = s().admin;
    return api::adminAPI(s(), rq);
  }
  // A "config" with the default configuration but this news, sent with If-Match when
  // given.
  api::Response save(const std::string& news, const std::string& ifMatch = "") {
    boost::json::object config = boost::json::parse(get().body).at("config").as_object();
    config["news"] = news;
    api::Request rq = post(boost::json::serialize(boost::json::object{{"action", "config"}, {"config", config}}));
    rq.adminKey = s().admin;
    rq.ifMatch = ifMatch;
    return api::adminAPI(s(), rq);
  }
  std::string news() {
    MutexLock lock(s().mu);
    return s().db.Config.News;
  }
  size_t auditLines() {
    MutexLock lock(s().mu);
    return s().db.Audit.size();
  }
};

TEST_F(Revision, TheTagFollowsTheConfigurationAndNothingElse) {
  const std::string first = get().etag;
  ASSERT_EQ(first.size(), 18u);
  EXPECT_EQ(first.front(), '"');
  EXPECT_EQ(first.back(), '"');
  EXPECT_EQ(get().etag, first);
  addPlayer("ana");  // players and the audit list are no part of it
  EXPECT_EQ(get().etag, first);

  api::Response saved = save("outra");
  ASSERT_EQ(saved.status, 200);
  EXPECT_NE(saved.etag, first);
  EXPECT_EQ(get().etag, saved.etag);  // the save's reply names what it saved
  // The same configuration again, however it came back: the same tag.
  {
    MutexLock lock(s().mu);
    s().db.Config = defaultConfig();
  }
  EXPECT_EQ(get().etag, first);
}

TEST_F(Revision, AStaleSaveIsRefusedWithTheConfigurationAsItIsNow) {
  const std::string tag = get().etag;
  ASSERT_EQ(save("de A", tag).status, 200);
  const size_t lines = auditLines();

  api::Response stale = save("de B", tag);
  EXPECT_EQ(stale.status, 412);
  auto reply = body(stale);
  EXPECT_EQ(reply.at("error").as_string(), "Configuração mudou desde a leitura");
  EXPECT_EQ(reply.at("config").at("news").as_string(), "de A");
  EXPECT_EQ(reply.at("config"), boost::json::parse(get().body).at("config"));
  EXPECT_EQ(stale.etag, get().etag);
  EXPECT_EQ(news(), "de A");
  EXPECT_EQ(auditLines(), lines);  // a refusal writes nothing

  // Merged onto what the server holds, with its tag: saved.
  EXPECT_EQ(save("de B", stale.etag).status, 200);
  EXPECT_EQ(news(), "de B");

  // If-Match as HTTP reads it: a list, "*", and strong comparison only.
  struct Case {
    std::function<std::string(const std::string&)> ifMatch;  // of the current tag
    int status;
  } cases[] = {
      {[](const std::string& t) { return t; }, 200},
      {[](const std::string&) { return "*"; }, 200},
      {[](const std::string& t) { return "\"0000000000000000\", " + t; }, 200},
      {[](const std::string& t) { return " " + t + " "; }, 200},
      {[](const std::string& t) { return "W/" + t; }, 412},
      {[&](const std::string&) { return tag; }, 412},
      {[](const std::string&) { return "\"0000000000000000\""; }, 412},
      {[](const std::string& t) { return t.substr(1, 16); }, 412},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string ifMatch = c.ifMatch(get().etag);
    EXPECT_EQ(save("caso " + std::to_string(++n), ifMatch).status, c.status) << ifMatch;
  }
  // Without If-Match a save goes through exactly as before, and other actions never look.
  EXPECT_EQ(save("sem revisão").status, 200);
  addPlayer("alice");
  api::Request ban = post(R"({"action":"ban1","target":"alice"})");
  ban.adminKey = s().admin;
  ban.ifMatch = tag;
  EXPECT_EQ(api::adminAPI(s(), ban).status, 200);
}

TEST_F(Revision, TwoPanelsSavingInTheSameMillisecondOneWinsTheOtherMergesAgain) {
  // The clock stands still: every save below happens in the same millisecond.
  for (int round = 0; round < 20; ++round) {
    const std::string tag = get().etag;
    std::latch go(2);
    auto panel = [&](std::string news) {
      go.arrive_and_wait();
      return save(news, tag);
    };
    auto a = std::async(std::launch::async, panel, "A" + std::to_string(round));
    auto b = std::async(std::launch::async, panel, "B" + std::to_string(round));
    api::Response ra = a.get(), rb = b.get();
    ASSERT_EQ(ra.status + rb.status, 200 + 412) << ra.body << rb.body;
    const api::Response& lost = ra.status == 412 ? ra : rb;
    const std::string won = ra.status == 200 ? "A" : "B";
    EXPECT_EQ(news(), won + std::to_string(round));
    // The one refused sees the winner's change, and saves on top of it.
    EXPECT_EQ(body(lost).at("config").at("news").as_string(), won + std::to_string(round));
    EXPECT_EQ(save("both" + std::to_string(round), lost.etag).status, 200);
  }
}

}  // namespace
}  // namespace vrd::test
