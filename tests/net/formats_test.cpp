// HTTP dates, byte ranges and content types.
#include <gtest/gtest.h>

#include "net/httpdate.hpp"
#include "net/mime.hpp"
#include "net/ranges.hpp"

namespace vrd::net {
namespace {

TEST(HttpDate, WritesIMFFixdateAndReadsTheThreeForms) {
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // The two-digit year 94 has to come out as 1994.
  EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  // This form pads the day with a space and names no zone, yet means the same instant.
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_EQ(parseHttpDate("Thu, 29 Feb 2024 00:00:00 GMT"), 1709164800);
  // In order after the first two: no zone, a zone other than GMT, a one-digit day, a day November
  // lacks, 29 February outside a leap year, hour 24, and a trailing space.
  for (const char* bad :
       {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT",
        "Sun, 31 Nov 1994 08:49:37 GMT", "Thu, 29 Feb 2023 00:00:00 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT "})
    EXPECT_FALSE(parseHttpDate(bad)) << bad;
}

TEST(Ranges, ParsesAgainstTheFileSize) {
  // Ranges are given as start and length, not as first and last byte: "0-4" becomes {0, 5}.
  struct Case {
    const char* header;
    RangeError error;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // start, length
  };
  // Sizes are against 10 bytes: "-30" asks for more than there is and becomes the whole file, {0,
  // 10}, and "8-100" is cut to {8, 2}. Blanks and empty list items are skipped. NoOverlap means
  // well formed but with nothing inside the file; Invalid means it couldn't be read, which
  // includes a number too big for 64 bits.
  const Case cases[] = {
      {"", RangeError::None, {}},
      {"bytes=0-4", RangeError::None, {{0, 5}}},
      {"bytes=7-", RangeError::None, {{7, 3}}},
      {"bytes=-3", RangeError::None, {{7, 3}}},
      {"bytes=-30", RangeError::None, {{0, 10}}},
      {"bytes=8-100", RangeError::None, {{8, 2}}},
      {"bytes= 0-1 , ,8-9", RangeError::None, {{0, 2}, {8, 2}}},
      {"bytes=0-1,10-20", RangeError::None, {{0, 2}}},  // the part past the end is dropped
      {"bytes=10-", RangeError::NoOverlap, {}},
      {"bytes=10-12,20-", RangeError::NoOverlap, {}},
      {"bytes=-0", RangeError::NoOverlap, {}},
      {"items=0-1", RangeError::Invalid, {}},
      {"bytes=5-2", RangeError::Invalid, {}},
      {"bytes=a-b", RangeError::Invalid, {}},
      {"bytes=0", RangeError::Invalid, {}},
      {"bytes=--1", RangeError::Invalid, {}},
      {"bytes=0-99999999999999999999", RangeError::Invalid, {}},
  };
  for (const Case& c : cases) {
    RangeSet rs = parseRange(c.header, 10);
    EXPECT_EQ(rs.error, c.error) << c.header;
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (const ByteRange& r : rs.ranges) got.emplace_back(r.start, r.length);
    // On an error the ranges are left unchecked, so callers should look at error first.
    if (c.error == RangeError::None) {
      EXPECT_EQ(got, c.ranges) << c.header;
    }
  }
  // An empty file satisfies no range at all.
  EXPECT_EQ(parseRange("bytes=-5", 0).error, RangeError::NoOverlap);
  // Even offset 0 lies past the end when the size is 0.
  EXPECT_EQ(parseRange("bytes=0-", 0).error, RangeError::NoOverlap);
}

TEST(Mime, TypeByExtensionThenSniffing) {
  // Case doesn't matter, and a dot in a directory name is ignored: "dir.d/x.jpg" goes by "jpg".
  const std::pair<const char*, const char*> known[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"a.htm", "text/html; charset=utf-8"},
      {"s.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"m.mjs", "text/javascript; charset=utf-8"},
      {"d.json", "application/json"},
      {"i.png", "image/png"},
      {"I.PNG", "image/png"},
      {"v.svg", "image/svg+xml"},
      {"w.wasm", "application/wasm"},
      {"dir.d/x.jpg", "image/jpeg"},
      {"model.glb", "model/gltf-binary"},
  };
  for (const auto& [name, type] : known) EXPECT_EQ(typeByExtension(name), type) << name;
  // An empty result means the name gives no type. "x.tar.gz." ends in a dot, so nothing follows
  // it, and in "dir.html/file" the dot belongs to the directory.
  for (const char* name : {"README", "a.unknown", "x.tar.gz.", "dir.html/file"})
    EXPECT_EQ(typeByExtension(name), "") << name;

  // Tab, newline, carriage return and form feed still count as text.
  EXPECT_EQ(sniffType("hello\nworld\t\r\x0c"), "text/plain; charset=utf-8");
  EXPECT_EQ(sniffType(""), "text/plain; charset=utf-8");
  // Bytes above 0x7F, as in UTF-8 letters, don't make the content binary.
  EXPECT_EQ(sniffType("ação"), "text/plain; charset=utf-8");
  EXPECT_EQ(sniffType(std::string_view("PK\x03\x04", 4)), "application/octet-stream");
  // The length keeps the NUL in view; without it the input would be just "a", which is text.
  EXPECT_EQ(sniffType(std::string_view("a\0b", 3)), "application/octet-stream");
}

}  // namespace
}  // namespace vrd::net
