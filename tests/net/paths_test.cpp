// Request targets, canonical paths and URL escaping.
#include "net/paths.hpp"

#include <gtest/gtest.h>

namespace vrd::net {
namespace {

// Pins down the string functions behind routing with tables of inputs and expected results, using
// no fixture or socket. A target is first split and its path decoded, the decoded path can then be
// folded to its canonical form, and escaping makes text fit for a URL or a page again. Rows are
// independent, and most failures print their input.
TEST(Paths, CanonicalFormFoldsSlashesAndDotSegmentsAndKeepsTrailingSlash) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/", "/"},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"//", "/"},
      {"/a//b", "/a/b"},
      {"//a///b//", "/a/b/"},
      {"/./", "/"},
      {"/.", "/"},
      {"/..", "/"},
      {"/../..", "/"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/a/./b", "/a/b"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/a/b/../c", "/a/c"},
      {"/a/../../../b", "/b"},
      {"/../etc/passwd", "/etc/passwd"},
      {"/a./b..", "/a./b.."},
      {"/...", "/..."},
      {"/api/./login", "/api/login"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonicalPath(c.in), c.out) << c.in;
  // The file server's clean drops the trailing slash as well.
  EXPECT_EQ(cleanPath("/a/b/"), "/a/b");
  EXPECT_EQ(cleanPath("/"), "/");
}

TEST(Paths, TargetsSplitTheQueryAndDecodeThePath) {
  struct Case {
    const char* target;
    const char* path;
    const char* query;
  };
  // Percent escapes are decoded in the path alone, so `%2F` turns into a slash there, while `+`
  // stays a plus. An absolute target loses its scheme and host, and an empty rest becomes `/`.
  const Case ok[] = {
      {"/", "/", ""},
      {"/a?b=1&c", "/a", "b=1&c"},
      {"/a?", "/a", ""},
      {"/%2e%2e/x", "/../x", ""},
      {"/a%20b%2Fc", "/a b/c", ""},
      {"/a+b", "/a+b", ""},
      {"/q?x=%zz", "/q", "x=%zz"},  // the query is passed on raw
      {"http://host:1/p?q", "/p", "q"},
      {"HTTP://host", "/", ""},
      {"https://host?q", "/", "q"},
  };
  for (const Case& c : ok) {
    auto t = parseTarget(c.target);
    ASSERT_TRUE(t) << c.target;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->query, c.query) << c.target;
  }
  for (const char* bad : {"", "*", "a/b", "?x", "/%", "/%2", "/%zz", "/a%g0"}) EXPECT_FALSE(parseTarget(bad)) << bad;
}

TEST(Paths, EscapingKeepsPathCharactersAndGuardsSchemes) {
  EXPECT_EQ(escapePath("/a b/c?d#e%f"), "/a%20b/c%3Fd%23e%25f");
  EXPECT_EQ(escapePath("/$&+,:;=@-_.~"), "/$&+,:;=@-_.~");
  EXPECT_EQ(escapePath("/\r\n\"<>"), "/%0D%0A%22%3C%3E");
  EXPECT_EQ(escapePath("ação"), "a%C3%A7%C3%A3o");
  // A colon before the first slash would read as the end of a URL scheme, hence the `./` in front.
  // In `a/b:c` the slash comes first, so nothing is added.
  EXPECT_EQ(escapePath("a:b/"), "./a:b/");
  EXPECT_EQ(escapePath("a/b:c"), "a/b:c");
  EXPECT_EQ(htmlEscape("<a href=\"x\">&'"), "&lt;a href=&#34;x&#34;&gt;&amp;&#39;");
}

}  // namespace
}  // namespace vrd::net
