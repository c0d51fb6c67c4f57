// The static file server against a scratch web directory.
#include "net/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "temp_dir.hpp"

namespace vrd::net {
namespace {

using test::setMtime;
using test::TempDir;
using test::writeFile;
using Headers = std::vector<std::pair<std::string, std::string>>;

// kMtimeText is this same instant as an HTTP date, and the conditional test spells out the seconds
// just before and after it. Change them together.
constexpr time_t kMtime = 1700000000;
constexpr const char* kMtimeText = "Tue, 14 Nov 2023 22:13:20 GMT";

// Builds a small site under web/ and calls the server functions directly, without a socket. A test
// gives a target and headers to call, then inspects the Reply that was filled in.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // This sits beside web/, not in it, so a path that climbed out would find a real file and
    // return "secret".
    writeFile(tmp / "outside.txt", "secret");
    writeFile(web("digits.txt"), "0123456789");
    // A fixed modification time lets the date headers be compared exactly.
    setMtime(web("digits.txt"), kMtime);
    writeFile(web("site/index.html"), "<p>home</p>");
    writeFile(web("list/b.txt"), "b");
    // The names in list/ each need a different treatment in a listing: HTML escaping, percent
    // encoding, a guarded colon and a slash for a directory.
    writeFile(web("list/a&<x>.txt"), "a");
    writeFile(web("list/z:colon"), "z");
    writeFile(web("list/sub dir/x"), "x");
    writeFile(web("notes"), "plain words\n");
    // The explicit length is needed because the first byte is a NUL, which would end a plain
    // literal at once.
    writeFile(web("blob"), std::string("\x00\x01\x02", 3));
    ::symlink((tmp / "outside.txt").c_str(), web("link.txt").c_str());
  }

  std::string web(const std::string& rel = "") const { return tmp / ("web/" + rel); }

  // An empty root stands for the web directory. The method is free text, so tests can check rules
  // that hold for GET and HEAD alone.
  Reply call(const std::string& target, const Headers& headers = {}, const std::string& method = "GET",
             const std::string& root = "") {
    http::fields fields;
    // set replaces an earlier field of the same name, so a repeated header keeps its last value.
    for (const auto& [k, v] : headers) fields.set(k, v);
    // Incoming takes a pointer to fields, which therefore has to live until serveStatic returns.
    // The target must be one that parseTarget accepts.
    Incoming in{method, *parseTarget(target), &fields};
    Reply r;
    serveStatic(r, root.empty() ? web() : root, in);
    return r;
  }

  TempDir tmp;
};

std::string body(const Reply& r) { return r.body().read(); }
// An absent header comes back as an empty string, and the tests use that to check that none was
// sent.
std::string header(const Reply& r, std::string_view name) { return std::string(r[name]); }

TEST_F(Files, ContentTypeFollowsTheExtensionElseTheContent) {
  const std::pair<const char*, const char*> files[] = {
      {"page.html", "text/html; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"data.json", "application/json"},
      {"pic.png", "image/png"},
      {"pic.svg", "image/svg+xml"},
      {"UPPER.PNG", "image/png"},
  };
  for (const auto& [name, type] : files) {
    // Every file holds the same "x", so the differing types can only come from the extension.
    // UPPER.PNG shows that case does not matter.
    writeFile(web(name), "x");
    Reply r = call(std::string("/") + name);
    EXPECT_EQ(r.result(), http::status::ok) << name;
    EXPECT_EQ(header(r, "Content-Type"), type) << name;
  }
  // These two names have no extension, so the content decides: readable words give text, control
  // bytes give a binary type.
  EXPECT_EQ(header(call("/notes"), "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header(call("/blob"), "Content-Type"), "application/octet-stream");
}

TEST_F(Files, WholeFileCarriesLastModifiedAndAcceptRanges) {
  Reply r = call("/digits.txt");
  EXPECT_EQ(r.result(), http::status::ok);
  EXPECT_EQ(body(r), "0123456789");
  // The announced size has to agree with the bytes that read yields.
  EXPECT_EQ(r.body().size(), 10u);
  EXPECT_EQ(header(r, "Last-Modified"), kMtimeText);
  EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
}

TEST_F(Files, RangesSingleMultipleAndUnsatisfiable) {
  struct Case {
    const char* range;
    http::status status;
    const char* contentRange;
    const char* body;
  };
  // The file has 10 bytes, at positions 0 to 9. "-3" means the last three, so 7-9, and "8-100" is
  // cut to 8-9. "10-" starts past the end and "-0" asks for nothing, so both are 416 with the real
  // length in Content-Range. An unknown unit is 416 without that header.
  const Case cases[] = {
      {"bytes=0-4", http::status::partial_content, "bytes 0-4/10", "01234"},
      {"bytes=-3", http::status::partial_content, "bytes 7-9/10", "789"},
      {"bytes=6-", http::status::partial_content, "bytes 6-9/10", "6789"},
      {"bytes=8-100", http::status::partial_content, "bytes 8-9/10", "89"},
      {"bytes=0-9,0-9", http::status::ok, "", "0123456789"},  // more than the file: sent whole
      {"bytes=10-", http::status::range_not_satisfiable, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=-0", http::status::range_not_satisfiable, "bytes */10", "invalid range: failed to overlap\n"},
      {"items=0-1", http::status::range_not_satisfiable, "", "invalid range\n"},
  };
  for (const Case& c : cases) {
    Reply r = call("/digits.txt", {{"Range", c.range}});
    EXPECT_EQ(r.result(), c.status) << c.range;
    EXPECT_EQ(header(r, "Content-Range"), c.contentRange) << c.range;
    EXPECT_EQ(body(r), c.body) << c.range;
  }

  Reply multi = call("/digits.txt", {{"Range", "bytes=0-1, 8-"}});
  EXPECT_EQ(multi.result(), http::status::partial_content);
  std::string type = header(multi, "Content-Type");
  // The boundary is the server's choice, so it is read from the header and the expected body is
  // built around it.
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  std::string b = type.substr(prefix.size());
  // The first boundary has no line break before it, the later ones do, and the last one ends in
  // two more dashes. The open range "8-" becomes 8-9.
  EXPECT_EQ(body(multi),
            "--" + b + "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01" +
                "\r\n--" + b + "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n89" +
                "\r\n--" + b + "--\r\n");
  // For a multipart reply the size must count the boundaries and part headers as well as the file
  // bytes.
  EXPECT_EQ(multi.body().size(), body(multi).size());

  // Up to 200 parts; past that a multipart reply would be dozens of times the request.
  writeFile(web("kilo.txt"), std::string(1000, 'k'));
  // Builds 0-0, 2-2, 4-4 and so on. The gaps keep the ranges from touching, and even 201 of them
  // ask for just 201 of the 1000 bytes, so the whole-file reply below comes from the number of
  // parts and not from their total size.
  auto oneByteRanges = [](int n) {
    std::string h = "bytes=0-0";
    for (int i = 1; i < n; ++i) h += "," + std::to_string(2 * i) + "-" + std::to_string(2 * i);
    return h;
  };
  EXPECT_EQ(call("/kilo.txt", {{"Range", oneByteRanges(200)}}).result(), http::status::partial_content);
  Reply many = call("/kilo.txt", {{"Range", oneByteRanges(201)}});
  EXPECT_EQ(many.result(), http::status::ok);
  EXPECT_EQ(body(many), std::string(1000, 'k'));
}

TEST_F(Files, ConditionalRequestsAgainstTheModificationTime) {
  struct Case {
    Headers headers;
    std::string method;
    http::status status;
  };
  // One second either side of the file's time, the smallest step that an HTTP date can express.
  const std::string before = "Tue, 14 Nov 2023 22:13:19 GMT", after = "Tue, 14 Nov 2023 22:13:21 GMT";
  // The pairs show which header wins. If-Match "*" holds, so the failing If-Unmodified-Since
  // beside it is ignored. If-None-Match with a tag that does not match lets the request through,
  // though the date alone would give 304. A date that cannot be parsed is ignored, and a failed
  // If-Range drops the range and sends the whole file.
  const Case cases[] = {
      {{{"If-Modified-Since", kMtimeText}}, "GET", http::status::not_modified},
      {{{"If-Modified-Since", after}}, "HEAD", http::status::not_modified},
      {{{"If-Modified-Since", before}}, "GET", http::status::ok},
      {{{"If-Modified-Since", kMtimeText}}, "POST", http::status::ok},  // only GET and HEAD
      {{{"If-Modified-Since", "garbage"}}, "GET", http::status::ok},
      {{{"If-Unmodified-Since", before}}, "GET", http::status::precondition_failed},
      {{{"If-Unmodified-Since", kMtimeText}}, "GET", http::status::ok},
      {{{"If-Unmodified-Since", before}, {"If-Match", "*"}}, "GET", http::status::ok},
      {{{"If-Match", "\"tag\""}}, "GET", http::status::precondition_failed},
      {{{"If-None-Match", "*"}}, "GET", http::status::not_modified},
      {{{"If-None-Match", "*"}}, "PUT", http::status::precondition_failed},
      {{{"If-None-Match", "\"tag\""}, {"If-Modified-Since", kMtimeText}}, "GET", http::status::ok},
      {{{"Range", "bytes=0-1"}, {"If-Range", kMtimeText}}, "GET", http::status::partial_content},
      {{{"Range", "bytes=0-1"}, {"If-Range", before}}, "GET", http::status::ok},
      {{{"Range", "bytes=0-1"}, {"If-Range", "\"tag\""}}, "GET", http::status::ok},
  };
  for (const Case& c : cases) {
    Reply r = call("/digits.txt", c.headers, c.method);
    // The message reads the first header, so each case needs at least one.
    EXPECT_EQ(r.result(), c.status) << c.headers[0].first << ": " << c.headers[0].second << " " << c.method;
    // Neither status may carry a body or describe one.
    if (c.status == http::status::not_modified || c.status == http::status::precondition_failed) {
      EXPECT_EQ(body(r), "");
      EXPECT_EQ(header(r, "Content-Type"), "");
    }
  }
  // A 304 still names the file's time, so the client can keep validating its copy.
  EXPECT_EQ(header(call("/digits.txt", {{"If-Modified-Since", kMtimeText}}), "Last-Modified"), kMtimeText);
}

TEST_F(Files, DirectoriesServeTheirIndexOrAListing) {
  // With an index.html present the directory answers with that page in place of a listing.
  Reply index = call("/site/");
  EXPECT_EQ(index.result(), http::status::ok);
  EXPECT_EQ(body(index), "<p>home</p>");
  EXPECT_EQ(header(index, "Content-Type"), "text/html; charset=utf-8");

  Reply list = call("/list/");
  EXPECT_EQ(list.result(), http::status::ok);
  EXPECT_EQ(header(list, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(header(list, "Last-Modified").empty());
  // Entries are sorted by name. The link is percent-encoded while the visible text is
  // HTML-escaped, so "<" is %3C in one and &lt; in the other. "z:colon" gets "./" in front because
  // a browser would otherwise read "z:" as a URL scheme.
  EXPECT_EQ(body(list),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a&%3Cx%3E.txt\">a&amp;&lt;x&gt;.txt</a>\n"
            "<a href=\"b.txt\">b.txt</a>\n"
            "<a href=\"sub%20dir/\">sub dir/</a>\n"
            "<a href=\"./z:colon\">z:colon</a>\n"
            "</pre>\n");
}

TEST_F(Files, RedirectsDirectoriesFilesAndIndexPages) {
  struct Case {
    const char* target;
    const char* location;
  };
  // The locations are relative to the requested path. From "/site" the value "site/" leads to
  // "/site/", and from "/digits.txt/" the value "../digits.txt" leads to "/digits.txt". Queries
  // are kept and escapes stay encoded.
  const Case cases[] = {
      {"/site", "site/"},
      {"/list/sub%20dir", "sub%20dir/"},
      {"/site?v=2", "site/?v=2"},
      {"/digits.txt/", "../digits.txt"},
      {"/site/index.html", "./"},
      {"/index.html?x", "./?x"},
      {"/nowhere/index.html", "./"},  // before the file is even looked for
  };
  for (const Case& c : cases) {
    Reply r = call(c.target);
    EXPECT_EQ(r.result(), http::status::moved_permanently) << c.target;
    EXPECT_EQ(header(r, "Location"), c.location) << c.target;
    EXPECT_EQ(body(r), "") << c.target;
  }
}

TEST_F(Files, MissingFilesAnd404) {
  // Three ways to miss: no such name, no such directory, and a path that goes on below a plain
  // file.
  for (const char* target : {"/nope", "/list/nope/", "/digits.txt/more"}) {
    Reply r = call(target);
    EXPECT_EQ(r.result(), http::status::not_found) << target;
    EXPECT_EQ(body(r), "404 page not found\n");
    EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
  }
  // No web directory at all is just a site with nothing in it.
  EXPECT_EQ(call("/", {}, "GET", tmp / "absent").result(), http::status::not_found);
  EXPECT_EQ(call("/x", {}, "GET", tmp / "absent").result(), http::status::not_found);
}

TEST_F(Files, PathsNeverLeaveTheDirectoryButItsSymlinksAreFollowed) {
  // Both plain and percent-encoded dots and slashes are tried, because decoding happens before the
  // path is resolved.
  for (const char* target :
       {"/../outside.txt", "/list/../../outside.txt", "/%2e%2e/outside.txt", "/..%2foutside.txt"}) {
    Reply r = call(target);
    EXPECT_EQ(r.result(), http::status::not_found) << target;
    EXPECT_EQ(body(r), "404 page not found\n") << target;
  }
  // The link's target lies outside web/, yet it is served: the limit is on the request path, not
  // on where the owner's links lead.
  Reply link = call("/link.txt");
  EXPECT_EQ(link.result(), http::status::ok);
  EXPECT_EQ(body(link), "secret");
}

// A folder mounted at a prefix (the panel's, on the admin listener): the rest of the path
// names a file under the folder, and no spelling of it climbs out, even one that the
// listener's canonical redirect would have caught first.
TEST_F(Files, AMountedFolderNeverLeavesTheFolder) {
  // Mounts the list folder at /panel. Its parent holds digits.txt and the level above that holds
  // outside.txt, so one or two steps up would reach real files.
  auto at = [this](const std::string& target) {
    http::fields fields;
    Incoming in{"GET", *parseTarget(target), &fields};
    Reply r;
    serveStaticAt(r, web("list"), "/panel", in);
    return r;
  };
  EXPECT_EQ(body(at("/panel/b.txt")), "b");
  EXPECT_EQ(body(at("/panel/sub%20dir/x")), "x");
  // The NUL case names a file that exists, so a path cut short at the NUL would wrongly give 200.
  // The "sub dir" case first goes down into a real folder and then climbs two levels.
  for (const char* target : {"/panel/../digits.txt", "/panel/../../outside.txt", "/panel/%2e%2e/digits.txt",
                             "/panel/..%2f..%2foutside.txt", "/panel/sub dir/../../digits.txt", "/panel/..\\digits.txt",
                             "/panel/b.txt%00", "/panel//../digits.txt", "/panel/../web/digits.txt"}) {
    Reply r = at(target);
    EXPECT_EQ(r.result(), http::status::not_found) << target;
    EXPECT_EQ(body(r), "404 page not found\n") << target;
  }
  // Without the slash, relative links in the folder's page would resolve one level too high.
  Reply mount = at("/panel");
  EXPECT_EQ(mount.result(), http::status::moved_permanently);
  EXPECT_EQ(header(mount, "Location"), "panel/");
}

TEST_F(Files, OneFileByPathWithoutRedirects) {
  writeFile(web("admin.html"), "panel");
  http::fields fields;
  // The target is "/" while the file is admin.html, so the content follows the path argument and
  // not the request.
  Incoming in{"GET", *parseTarget("/"), &fields};
  Reply r;
  serveFile(r, in, web("admin.html"));
  EXPECT_EQ(r.result(), http::status::ok);
  EXPECT_EQ(body(r), "panel");
  EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8");

  // A fresh Reply, so nothing set by the first call can show through.
  Reply missing;
  serveFile(missing, in, web("none.html"));
  EXPECT_EQ(missing.result(), http::status::not_found);
}

}  // namespace
}  // namespace vrd::net
