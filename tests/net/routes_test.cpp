// The two route tables: cross-origin and cache headers, OPTIONS, canonical redirects,
// which paths reach which handler, and the panel page.
#include "net/routes.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "api/admin_limits.hpp"
#include "api/history.hpp"
#include "api/rule_sheet.hpp"
#include "temp_dir.hpp"

namespace vrd::net {
namespace {

using test::TempDir;
using test::writeFile;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The allowed origin given to the public site. The router compares it as text, so another spelling
// of the same origin does not match.
constexpr const char* kOrigin = "https://play.example";

// One request as the routers take it, with no socket behind it. The in member refers to fields by
// address, so fields is declared first and a Call has to stay in place, alive, while it is being
// routed.
struct Call {
  http::fields fields;
  Incoming in;
  // The target must be one that parseTarget accepts, since its result is dereferenced unchecked.
  // Headers are filled in after in is built, which works because in holds the address of fields.
  Call(const std::string& method, const std::string& target, const Headers& headers = {})
      : in{method, *parseTarget(target), &fields} {
    // Beast's set replaces a field of the same name, so when a name is given twice the last value
    // stands.
    for (const auto& [k, v] : headers) fields.set(k, v);
  }
};

// Beast yields an empty string for a field that is not there, so comparing with "" is how these
// tests say that a header is absent.
std::string header(const Reply& r, std::string_view name) { return std::string(r[name]); }

// Routes requests straight through routePublic and routeAdmin. Both sites start on the same web
// directory, so a difference in what they serve comes from the route tables and not from the files
// on disk.
class Routes : public ::testing::Test {
 protected:
  // The two pages have different bodies, so a test can tell from the body alone which file was
  // served.
  void SetUp() override {
    writeFile(tmp / "web/index.html", "home");
    writeFile(tmp / "web/admin/index.html", "panel");
  }
  // The Call ends with this function, so what the tests read from the Routed is read after the
  // request itself is gone.
  Routed pub(const std::string& method, const std::string& target, const Headers& headers = {}) {
    Call c(method, target, headers);
    return routePublic(site, c.in);
  }
  Routed adm(const std::string& target, const std::string& method = "GET") {
    Call c(method, target);
    // The lambda captures this and not the string, so a test that assigns adminWeb changes what
    // the next request sees.
    return routeAdmin(AdminSite{[this] { return adminWeb; }}, c.in);
  }

  // Declared before site and adminWeb, whose initialisers use its path; members are initialised in
  // order of declaration.
  TempDir tmp;
  PublicSite site{tmp / "web", kOrigin};
  std::string adminWeb = tmp / "web";
};

TEST_F(Routes, CrossOriginHeadersOnlyForTheAllowedOriginExactly) {
  const char* corsHeaders[] = {"Access-Control-Allow-Origin", "Vary", "Access-Control-Allow-Headers",
                               "Access-Control-Allow-Methods"};
  Routed ok = pub("GET", "/", {{"Origin", kOrigin}});
  EXPECT_EQ(header(ok.reply, "Access-Control-Allow-Origin"), kOrigin);
  EXPECT_EQ(header(ok.reply, "Vary"), "Origin");
  EXPECT_EQ(header(ok.reply, "Access-Control-Allow-Headers"), "Authorization, Content-Type");
  EXPECT_EQ(header(ok.reply, "Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(header(ok.reply, "Cache-Control"), "no-store");
  EXPECT_EQ(ok.reply.body().read(), "home");

  // No Origin, other letter case, an explicit default port, and an empty value. The second and
  // third name the same origin by URL rules, yet the comparison is of exact text, so they get no
  // cross-origin header either, Vary included.
  for (const Headers& h : {Headers{}, Headers{{"Origin", "HTTPS://PLAY.EXAMPLE"}},
                           Headers{{"Origin", "https://play.example:443"}}, Headers{{"Origin", ""}}}) {
    Routed r = pub("GET", "/", h);
    for (const char* name : corsHeaders) EXPECT_EQ(header(r.reply, name), "") << name;
    EXPECT_EQ(header(r.reply, "Cache-Control"), "no-store");
  }
  // No allowed origin configured: nobody, not even a request without Origin.
  site.origin.clear();
  // Here the configured origin and the missing Origin are both empty, so a bare equality test
  // would take them for a match.
  EXPECT_EQ(header(pub("GET", "/").reply, "Access-Control-Allow-Origin"), "");
}

TEST_F(Routes, OptionsIs204OnEveryPathBeforeAnythingElse) {
  // The targets would part ways under GET: "//x/../y" would be redirected, "/nope" not found,
  // "/api/login" is matched for POST. A 204 for them all shows that OPTIONS is settled before the
  // path is looked at.
  for (const char* target : {"/", "/nope", "/api/login", "/api/admin", "//x/../y", "/admin.html"}) {
    Routed with = pub("OPTIONS", target, {{"Origin", kOrigin}});
    EXPECT_EQ(with.reply.result(), http::status::no_content) << target;
    EXPECT_EQ(with.handlers.full, nullptr) << target;
    EXPECT_EQ(with.reply.body().size(), 0u) << target;
    // Unlike the page replies above, the 204 carries no Cache-Control.
    EXPECT_EQ(header(with.reply, "Cache-Control"), "") << target;
    EXPECT_EQ(header(with.reply, "Access-Control-Allow-Origin"), kOrigin) << target;

    // An origin that is not allowed still gets the 204, only without the permission; it is the
    // browser that then refuses the real request.
    Routed without = pub("OPTIONS", target, {{"Origin", "https://elsewhere.example"}});
    EXPECT_EQ(without.reply.result(), http::status::no_content) << target;
    EXPECT_EQ(header(without.reply, "Access-Control-Allow-Origin"), "") << target;
  }
  // Only the exact method name.
  EXPECT_EQ(pub("options", "/").reply.result(), http::status::ok);
}

TEST_F(Routes, NonCanonicalPathsRedirectOnBothListeners) {
  struct Case {
    const char* target;
    const char* location;
  };
  // Escapes are decoded before the path is cleaned: "/%2e%2e/api/login" becomes "/../api/login",
  // and ".." at the root goes nowhere, which leaves "/api/login". A final slash is kept
  // ("/a/./b/"), but a final dot segment leaves none ("/a/b/.." gives "/a"). The cleaned path is
  // escaped again, so a space comes out as %20, and the query is carried over.
  const Case cases[] = {
      {"//", "/"},
      {"/a//b?x=1", "/a/b?x=1"},
      {"/a/./b/", "/a/b/"},
      {"/a/b/..", "/a"},
      {"/a/.", "/a"},
      {"/%2e%2e/api/login", "/api/login"},
      {"/api/./login", "/api/login"},
      {"/x/../sp ace?q", "/sp%20ace?q"},
  };
  for (const Case& c : cases) {
    for (bool admin : {false, true}) {
      Routed r = admin ? adm(c.target) : pub("GET", c.target);
      EXPECT_EQ(r.reply.result(), http::status::moved_permanently) << c.target;
      // No handler may be set with a redirect, or the request would run under a path that it did
      // not spell canonically.
      EXPECT_EQ(r.handlers.full, nullptr) << c.target;
      EXPECT_EQ(header(r.reply, "Location"), c.location) << c.target;
      EXPECT_EQ(r.reply.body().read(), std::string("<a href=\"") + c.location + "\">Moved Permanently</a>.\n\n")
          << c.target;
    }
  }
  // The link in the body is HTML, so the ampersand of the query has to be escaped there.
  EXPECT_EQ(pub("GET", "//?a&b").reply.body().read(), "<a href=\"/?a&amp;b\">Moved Permanently</a>.\n\n");
  // A POST is redirected too, but without the HTML body and so without a Content-Type.
  Routed post = pub("POST", "/api//login");
  EXPECT_EQ(post.reply.result(), http::status::moved_permanently);
  EXPECT_EQ(post.reply.body().size(), 0u);
  EXPECT_EQ(header(post.reply, "Content-Type"), "");
}

TEST_F(Routes, ApiPathsMatchExactlyEverythingElseIsStatic) {
  // Each endpoint with its full handler, and the quick one of those that have it.
  struct Case {
    const char* method;
    const char* path;
    // The pair expected from the router. Only the function addresses are compared; no handler runs
    // in this test.
    api::Handlers handlers;
  };
  for (const Case& c : {Case{"POST", "/api/login", {&api::login, &api::loginAtOnce}},
                        Case{"GET", "/api/state", {&api::state, &api::stateAtOnce}},
                        Case{"POST", "/api/action", {&api::action, &api::moveAtOnce}},
                        Case{"GET", "/api/manifest", {&api::serveManifest, &api::manifestAtOnce}}}) {
    Routed r = pub(c.method, c.path);
    EXPECT_EQ(r.handlers.full, c.handlers.full) << c.path;
    EXPECT_EQ(r.handlers.quick, c.handlers.quick) << c.path;
  }
  // The router sets this before any handler has run, so it is already in the reply that complete
  // later fills.
  EXPECT_EQ(header(pub("GET", "/api/manifest").reply, "Cache-Control"), "no-store");
  // Near misses: a trailing slash, another letter case, the admin endpoint, the bare prefix. They
  // fall through to the static files, where the web directory has nothing by those names.
  for (const char* target : {"/api/login/", "/api/Login", "/api/admin", "/api"}) {
    Routed r = pub("GET", target);
    EXPECT_EQ(r.handlers.full, nullptr) << target;
    EXPECT_EQ(r.reply.result(), http::status::not_found) << target;
  }
  // The panel page is never served on the public listener under its own name.
  Routed panel = pub("GET", "/admin.html");
  EXPECT_EQ(panel.reply.result(), http::status::not_found);
  EXPECT_EQ(panel.reply.body().read(), "404 page not found\n");
}

// The rule sheet needs no session; its bytes stay for the life of the process, but a
// browser asks again each time, since a new program may publish other numbers.
TEST_F(Routes, RuleSheetIsReadyBytesWithAnEtagAndNoCache) {
  const api::RuleSheet& sheet = api::ruleSheet();
  Routed r = pub("GET", "/api/rules", {{"Origin", kOrigin}});
  // A null handler means that the reply is finished by routing alone, with no call into the
  // server.
  EXPECT_EQ(r.handlers.full, nullptr);
  EXPECT_EQ(r.reply.result(), http::status::ok);
  EXPECT_EQ(r.reply.body().read(), sheet.body);
  EXPECT_EQ(header(r.reply, "Content-Type"), "application/json");
  EXPECT_EQ(header(r.reply, "Cache-Control"), "no-cache");
  EXPECT_EQ(header(r.reply, "ETag"), sheet.etag);
  EXPECT_EQ(header(r.reply, "Access-Control-Allow-Origin"), kOrigin);
  EXPECT_EQ(header(pub("HEAD", "/api/rules").reply, "ETag"), sheet.etag);

  // Forms that count as a match: the tag itself, its weak form, the tag second in a list with a
  // space after it, and the wildcard.
  for (const std::string& tag : {sheet.etag, "W/" + sheet.etag, "\"x\", " + sheet.etag + " ", std::string("*")}) {
    Routed again = pub("GET", "/api/rules", {{"If-None-Match", tag}});
    EXPECT_EQ(again.reply.result(), http::status::not_modified) << tag;
    EXPECT_EQ(again.reply.body().read(), "") << tag;
    // The 304 repeats the tag, so the browser can keep its copy under it.
    EXPECT_EQ(header(again.reply, "ETag"), sheet.etag) << tag;
  }
  // Another tag, the right tag without its first character, and an empty field match nothing, so
  // the whole sheet is sent again.
  for (const std::string& tag : {std::string("\"x\""), sheet.etag.substr(1), std::string("")}) {
    Routed other = pub("GET", "/api/rules", {{"If-None-Match", tag}});
    EXPECT_EQ(other.reply.result(), http::status::ok) << tag;
    EXPECT_EQ(other.reply.body().read(), sheet.body) << tag;
  }
  Routed post = pub("POST", "/api/rules");
  EXPECT_EQ(post.reply.result(), http::status::method_not_allowed);
  EXPECT_EQ(header(post.reply, "Allow"), "GET, HEAD");
  // The route matches the path exactly; with a slash added it is a static lookup that finds
  // nothing.
  EXPECT_EQ(pub("GET", "/api/rules/").reply.result(), http::status::not_found);
}

TEST_F(Routes, AdminListenerServesTheApiAndThePanelPageOnly) {
  // GET and POST go to the same handler, so telling them apart is left to the handler and not to
  // the route.
  EXPECT_EQ(adm("/api/admin").handlers.full, &api::adminAPI);
  EXPECT_EQ(adm("/api/admin", "POST").handlers.full, &api::adminAPI);
  EXPECT_EQ(adm("/api/admin", "POST").handlers.quick, nullptr);
  // The query takes no part in the match.
  EXPECT_EQ(adm("/api/admin/history?player=ana&from=1").handlers.full, &api::adminHistory);
  EXPECT_EQ(adm("/api/admin/restore", "POST").handlers.full, &api::adminRestore);
  EXPECT_EQ(adm("/api/admin/limits").handlers.full, &api::adminLimits);

  Routed page = adm("/");
  EXPECT_EQ(page.reply.result(), http::status::ok);
  EXPECT_EQ(page.reply.body().read(), "panel");
  EXPECT_EQ(header(page.reply, "Content-Type"), "text/html; charset=utf-8");
  // The panel page is sent without the no-store that the public page carries.
  EXPECT_EQ(header(page.reply, "Cache-Control"), "");

  // "/index.html" does exist in the web directory, yet this listener does not serve it. In the
  // last target %00 decodes to a NUL after the endpoint's name; a comparison that stopped at a NUL
  // would take it for "/api/admin/history".
  for (const char* target : {"/admin.html", "/index.html", "/api/login", "/api/admin/", "/api/admin/history/",
                             "/api/admin/historyx", "/api/admin/restore/x", "/api/admin/history%00"}) {
    Routed r = adm(target);
    EXPECT_EQ(r.reply.result(), http::status::not_found) << target;
    EXPECT_EQ(r.reply.body().read(), "404 page not found\n") << target;
  }
  // The web directory is asked again for every request.
  writeFile(tmp / "other/admin/index.html", "second");
  adminWeb = tmp / "other";
  EXPECT_EQ(adm("/").reply.body().read(), "second");
  // A web directory that does not exist gives the same 404 as a missing page.
  adminWeb = tmp / "absent";
  EXPECT_EQ(adm("/").reply.result(), http::status::not_found);
}

// The panel's folder on the admin listener: its files by the static file rules, nothing
// outside it however the path is spelled, and never any of it on the public listener.
TEST_F(Routes, PanelFolderServesOnlyItsOwnFiles) {
  // Each file has its own text, so if a path escapes the folder the body tells where it ended up:
  // "web" is one level above the panel's folder, "outside" is two.
  writeFile(tmp / "web/admin/admin.css", "styles");
  writeFile(tmp / "web/admin/js/main.js", "script");
  writeFile(tmp / "web/secret.txt", "web");
  writeFile(tmp / "secret.txt", "outside");
  // As in the web directory, a symlink that the folder itself holds is followed.
  ASSERT_EQ(::symlink((tmp / "web/index.html").c_str(), (tmp / "web/admin/home.html").c_str()), 0);

  // A canonical redirect to an absolute path is followed, as a browser would.
  auto final = [this](std::string target) {
    Routed r = adm(target);
    // The bound keeps a redirect loop from hanging the test; a target still redirecting after
    // three hops fails on its status.
    for (int hops = 0; hops < 3 && r.reply.result() == http::status::moved_permanently; ++hops) {
      target = header(r.reply, "Location");
      // A relative Location is left as it is, and the 301 is what the case then sees.
      if (!target.starts_with('/')) break;
      r = adm(target);
    }
    return r;
  };
  struct Case {
    const char* target;
    http::status status;
    const char* body;
  };
  // The dotted paths fail in two steps. "/admin/../secret.txt" is first redirected to
  // "/secret.txt", which is no route on this listener, hence the 404. "/admin//etc/passwd" becomes
  // "/admin/etc/passwd", a name looked up inside the folder. A backslash is an ordinary character
  // in a POSIX file name, not a separator. With %00, opening the name as a C string would cut
  // "admin.css\0.txt" down to a file that exists, so such a path has to be refused.
  const Case cases[] = {
      {"/admin/admin.css", http::status::ok, "styles"},
      {"/admin/js/main.js", http::status::ok, "script"},
      {"/admin/", http::status::ok, "panel"},
      {"/admin/home.html", http::status::ok, "home"},
      {"/admin/../secret.txt", http::status::not_found, "404 page not found\n"},
      {"/admin/js/../../secret.txt", http::status::not_found, "404 page not found\n"},
      {"/admin/%2e%2e/secret.txt", http::status::not_found, "404 page not found\n"},
      {"/admin/%2E%2E%2Fsecret.txt", http::status::not_found, "404 page not found\n"},
      {"/admin/..%2f..%2fsecret.txt", http::status::not_found, "404 page not found\n"},
      {"/admin/..\\secret.txt", http::status::not_found, "404 page not found\n"},
      {"/admin/..%5c..%5csecret.txt", http::status::not_found, "404 page not found\n"},
      {"/admin/admin.css%00.txt", http::status::not_found, "404 page not found\n"},
      {"/admin/%00", http::status::not_found, "404 page not found\n"},
      {"//secret.txt", http::status::not_found, "404 page not found\n"},
      {"/admin//etc/passwd", http::status::not_found, "404 page not found\n"},
      {"http://127.0.0.1/admin/../secret.txt", http::status::not_found, "404 page not found\n"},
      {"/secret.txt", http::status::not_found, "404 page not found\n"},
      {"/admin.css", http::status::not_found, "404 page not found\n"},
      {"/js/main.js", http::status::not_found, "404 page not found\n"},
      {"/adminx/admin.css", http::status::not_found, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    Routed r = final(c.target);
    EXPECT_EQ(r.reply.result(), c.status) << c.target;
    EXPECT_EQ(r.reply.body().read(), c.body) << c.target;
  }
  EXPECT_EQ(header(adm("/admin/js/main.js").reply, "Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(header(adm("/admin/admin.css").reply, "Content-Type"), "text/css; charset=utf-8");

  // The folder's own redirects are relative, as the public listener's are.
  for (const auto& [target, location] :
       {std::pair{"/admin", "admin/"}, {"/admin/js", "js/"}, {"/admin/index.html", "./"}}) {
    // Asked without following, so the redirect itself is seen. A browser resolves these against
    // the directory of the request: "js/" from "/admin/js" gives "/admin/js/", and "./" from
    // "/admin/index.html" gives "/admin/".
    Routed r = adm(target);
    EXPECT_EQ(r.reply.result(), http::status::moved_permanently) << target;
    EXPECT_EQ(header(r.reply, "Location"), location) << target;
  }
  // These files lie inside the public web directory too, so the 404 has to come from a rule of the
  // route table. "/admin" must give it as well, not the redirect that a directory would get.
  for (const char* target : {"/admin", "/admin/", "/admin/admin.css", "/admin/js/main.js", "/admin/index.html"}) {
    Routed r = pub("GET", target);
    EXPECT_EQ(r.reply.result(), http::status::not_found) << target;
    EXPECT_EQ(r.reply.body().read(), "404 page not found\n") << target;
  }
}

TEST_F(Routes, HandlerAnswersFillThePreparedReply) {
  // The handler is not run; a Response made by hand stands in for its answer, so the test covers
  // only how complete merges the two.
  Routed r = pub("GET", "/api/manifest", {{"Origin", kOrigin}});
  api::Response rs;
  rs.status = 400;
  rs.contentType = "application/json";
  rs.body = "{}\n";
  rs.close = true;
  // Status, type and body come from the handler's answer, while the cross-origin and cache headers
  // set by routing have to survive. rs is moved from and not read again.
  complete(r, std::move(rs));
  EXPECT_EQ(r.reply.result_int(), 400u);
  EXPECT_EQ(header(r.reply, "Content-Type"), "application/json");
  EXPECT_EQ(header(r.reply, "Access-Control-Allow-Origin"), kOrigin);
  EXPECT_EQ(header(r.reply, "Cache-Control"), "no-store");
  EXPECT_EQ(r.reply.body().read(), "{}\n");
  // The wish to close travels in Routed, beside the reply.
  EXPECT_TRUE(r.close);
}

// The supervisor's two questions, answered from the health record alone.
TEST(HealthRoutes, LivenessFollowsTheLastTickAndReadinessTheAcceptingFlag) {
  using Clock = api::Health::Clock;
  metrics::Metrics meter;
  struct Case {
    const char* method;
    const char* path;
    std::optional<Clock::duration> tickedAgo;  // none: the loop never ticked
    bool accepting;
    http::status status;
  };
  // The age limit for a tick lies between 900 and 1100 ms. The time from ticked to the routing
  // adds to the age, so values closer to the limit would fail on a slow machine. Crossed pairs
  // keep the questions apart: /healthz is fine while not accepting, and /readyz is fine with no
  // tick at all.
  const Case cases[] = {
      {"GET", "/healthz", std::chrono::milliseconds(10), false, http::status::ok},
      {"HEAD", "/healthz", std::chrono::milliseconds(900), false, http::status::ok},
      {"GET", "/healthz", std::chrono::milliseconds(1100), true, http::status::service_unavailable},
      {"GET", "/healthz", std::nullopt, true, http::status::service_unavailable},
      {"GET", "/readyz", std::nullopt, true, http::status::ok},
      {"GET", "/readyz", std::chrono::milliseconds(10), false, http::status::service_unavailable},
      {"POST", "/readyz", std::chrono::milliseconds(10), true, http::status::method_not_allowed},
      {"DELETE", "/healthz", std::chrono::milliseconds(10), true, http::status::method_not_allowed},
      {"GET", "/healthz/", std::chrono::milliseconds(10), true, http::status::not_found},
      {"GET", "/readyz?x=1", std::chrono::milliseconds(10), true, http::status::ok},
  };
  for (const Case& c : cases) {
    // A new record for each case, so a tick from an earlier one cannot make "never ticked" look
    // alive.
    api::Health health;
    // Backdating the tick gives it the wanted age without sleeping.
    if (c.tickedAgo) health.ticked(Clock::now() - *c.tickedAgo);
    health.accepting(c.accepting);
    Call call(c.method, c.path);
    Routed r = routeMetrics(meter, health, call.in);
    EXPECT_EQ(r.reply.result(), c.status) << c.method << " " << c.path;
    EXPECT_FALSE(r.handlers.full);
    // Both answers to a probe hold only for the moment, so neither the good nor the bad one may be
    // cached; the 404 and 405 replies are not checked for it.
    if (c.status == http::status::ok || c.status == http::status::service_unavailable) {
      EXPECT_EQ(header(r.reply, "Cache-Control"), "no-store") << c.path;
    }
  }
}

}  // namespace
}  // namespace vrd::net
