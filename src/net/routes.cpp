#include "net/routes.hpp"

#include "api/admin_limits.hpp"
#include "api/history.hpp"
#include "api/rule_sheet.hpp"
#include "net/files.hpp"
#include "net/stream.hpp"

namespace vrd::net {

namespace {

Reply fresh() {
  Reply r;
  r.version(11);
  r.result(http::status::ok);
  return r;
}

// Paths with empty, "." or ".." segments are sent to their clean form before any
// handler sees them, so every handler and the file server only meet canonical paths.
bool redirectToCanonical(Reply& r, const Incoming& in) {
  std::string clean = canonicalPath(in.target.path);
  if (clean == in.target.path) return false;
  std::string location = escapePath(clean);
  if (!in.target.query.empty()) location += "?" + in.target.query;
  r.result(http::status::moved_permanently);
  r.set(http::field::location, location);
  r.body().clear();
  if (in.isGetOrHead()) r.set(http::field::content_type, "text/html; charset=utf-8");
  if (in.method == "GET") r.body().append("<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n");
  return true;
}

// Whether an If-None-Match list names etag (weakly compared, as for a GET) or is "*".
bool matchesTag(std::string_view list, std::string_view etag) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == etag) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The rule sheet: the same bytes for the life of the process, but a new program may
// publish other numbers at the same address, so the browser keeps it and asks again
// each time (no-cache), and an unchanged sheet costs a 304 without a body.
void serveRules(Reply& r, const Incoming& in) {
  if (!in.isGetOrHead()) {
    r.set(http::field::allow, "GET, HEAD");
    return plainText(r, http::status::method_not_allowed, "405 method not allowed");
  }
  const api::RuleSheet& sheet = api::ruleSheet();
  r.set(http::field::cache_control, "no-cache");
  r.set(http::field::etag, sheet.etag);
  if (matchesTag(in.header(http::field::if_none_match), sheet.etag)) {
    r.result(http::status::not_modified);
    return;
  }
  r.set(http::field::content_type, "application/json");
  r.body().clear();
  r.body().append(sheet.body);
}

// The panel's folder in the web directory, with its page and the files the page loads
// (its styles and script modules), served on the admin listener under kPanelMount by
// the static file rules: nothing outside the folder is reached.
constexpr std::string_view kPanelMount = "/admin";

bool underPanel(std::string_view path) {
  return path == kPanelMount || (path.starts_with(kPanelMount) && path[kPanelMount.size()] == '/');
}

// The web directory is asked again for every request.
std::string panelFolder(const AdminSite& site) {
  std::string web = site.web();
  if (web.empty()) web = ".";
  return web + (web.ends_with('/') ? "" : "/") + "admin";
}

}  // namespace

Routed routePublic(const PublicSite& site, const Incoming& in) {
  Routed out{fresh()};
  Reply& r = out.reply;
  std::string_view origin = in.header(http::field::origin);
  if (!site.origin.empty() && origin == site.origin) {
    r.set(http::field::access_control_allow_origin, origin);
    r.set(http::field::vary, "Origin");
    r.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
    r.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
  }
  if (in.method == "OPTIONS") {
    r.result(http::status::no_content);
    out.route = metrics::Route::Preflight;
    return out;
  }
  r.set(http::field::cache_control, "no-store");
  if (redirectToCanonical(r, in)) {
    out.route = metrics::Route::Redirect;
    return out;
  }

  const std::string& path = in.target.path;
  if (path == "/api/login") {
    out.handlers = api::kLogin;
    out.route = metrics::Route::Login;
  } else if (path == "/api/state") {
    out.handlers = api::kState;
    out.route = metrics::Route::State;
  } else if (path == "/api/action") {
    out.handlers = api::kAction;
    out.route = metrics::Route::Action;
  } else if (path == "/api/manifest") {
    out.handlers = api::kManifest;
    out.route = metrics::Route::Manifest;
  } else if (path == "/api/stream") {
    out.route = metrics::Route::Stream;
    out.upgrade = acceptStream(site, in, r);
  } else if (path == "/api/rules") {
    serveRules(r, in);
    out.route = metrics::Route::Rules;
  } else if (path == "/admin.html" || underPanel(path)) {
    // The panel page and its folder live on the loopback listener only.
    notFound(r);
  } else {
    serveStatic(r, site.web, in);
  }
  return out;
}

Routed routeAdmin(const AdminSite& site, const Incoming& in) {
  Routed out{fresh()};
  Reply& r = out.reply;
  if (redirectToCanonical(r, in)) {
    out.route = metrics::Route::Redirect;
    return out;
  }
  out.route = metrics::Route::Panel;
  if (in.target.path == "/api/admin") {
    out.handlers = api::kAdmin;
    out.route = metrics::Route::Admin;
  } else if (in.target.path == "/api/admin/online") {
    out.handlers = api::kAdminOnline;
  } else if (in.target.path == "/api/admin/history") {
    out.handlers = api::kAdminHistory;
    out.route = metrics::Route::Admin;
  } else if (in.target.path == "/api/admin/restore") {
    out.handlers = api::kAdminRestore;
    out.route = metrics::Route::Admin;
  } else if (in.target.path == "/api/admin/limits") {
    out.handlers = api::kAdminLimits;
  } else if (in.target.path == "/") {
    serveFile(r, in, panelFolder(site) + "/index.html");
  } else if (underPanel(in.target.path)) {
    serveStaticAt(r, panelFolder(site), kPanelMount, in);
  } else {
    notFound(r);
  }
  return out;
}

Routed routeMetrics(const metrics::Metrics& metrics, const api::Health& health, const Incoming& in) {
  Routed out{fresh()};
  Reply& r = out.reply;
  out.route = metrics::Route::Other;
  const std::string& path = in.target.path;
  if (path != "/metrics" && path != "/healthz" && path != "/readyz") {
    notFound(r);
  } else if (!in.isGetOrHead()) {
    plainText(r, http::status::method_not_allowed, "405 method not allowed");
    r.set(http::field::allow, "GET, HEAD");
  } else if (path == "/healthz") {
    // A supervisor polls these: never cached, and a plain line for whoever reads them.
    r.set(http::field::cache_control, "no-store");
    if (health.live(api::Health::Clock::now()))
      plainText(r, http::status::ok, "ok");
    else
      plainText(r, http::status::service_unavailable, "laço das criaturas parado");
  } else if (path == "/readyz") {
    r.set(http::field::cache_control, "no-store");
    if (health.accepting())
      plainText(r, http::status::ok, "ok");
    else
      plainText(r, http::status::service_unavailable, "não aceita jogadores");
  } else {
    out.route = metrics::Route::Metrics;
    r.set(http::field::content_type, metrics::kContentType);
    r.body().append(metrics.exposition());
  }
  return out;
}

void complete(Routed& routed, api::Response&& rs) {
  Reply& r = routed.reply;
  r.result(static_cast<unsigned>(rs.status));
  if (!rs.contentType.empty()) r.set(http::field::content_type, rs.contentType);
  if (rs.retryAfter > 0) r.set(http::field::retry_after, std::to_string(rs.retryAfter));
  if (!rs.etag.empty()) r.set(http::field::etag, rs.etag);
  r.body().clear();
  r.body().append(std::move(rs.body));
  routed.close = routed.close || rs.close;
  routed.hold = std::chrono::milliseconds(rs.holdMs);
}

std::string reclaim(Routed& routed) {
  // A connection keeps its buffer while it waits: a large one (the admin overview of a
  // large world) is not worth keeping.
  constexpr size_t kKept = 64 << 10;
  std::vector<Payload::Part>& parts = routed.reply.body().parts;
  if (!routed.handlers.full || parts.size() != 1 || parts[0].text.capacity() > kKept) return {};
  std::string buffer = std::move(parts[0].text);
  buffer.clear();
  return buffer;
}

}  // namespace vrd::net
