/*
 * Compares the exact text that the writer and its two helpers, appendDouble and appendString,
 * append to a string owned by the caller. Calls on a Writer chain, and separators and indentation
 * come from the writer, not from the caller. A value that JSON cannot express shows up in ok()
 * after the chain has run.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vrd::json::Writer;

// The plain form holds from 1e-6 up to but not including 1e21; outside that range an exponent is
// used. The pairs 1e20 and 1e21, and 1e-6 and 9.99e-7, sit on either side of those edges.
TEST(Writer, FloatsTakeTheShortestFormThatReadsBack) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {125, "125"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {123456789.125, "123456789.125"},
      {-2.5e300, "-2.5e+300"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
      // Past 17 digits the plain form pads the shortest digits with zeros instead of
      // spelling out the binary value (123456789012345683968).
      {1.2345678901234568e20, "123456789012345680000"},
      {9007199254740994, "9007199254740994"},  // 2^53 + 2
      {9.999999999999999e20, "999999999999999900000"},
      {9.99e-7, "9.99e-7"},
      {-1.5e-6, "-0.0000015"},
      {0.5, "0.5"},
      {12.5, "12.5"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(vrd::json::appendDouble(out, c.v));
    EXPECT_EQ(out, c.want) << c.v;
  }
  // Short forms right after long ones: nothing of the earlier digits may leak in.
  std::string out;
  Writer w(out);
  w.beginArray().f64(1.2345678901234568e20).f64(0.5).f64(-1.25e-20).f64(250).f64(1e-7).endArray();
  EXPECT_EQ(out, "[123456789012345680000,0.5,-1.25e-20,250,1e-7]");
}

// JSON has no spelling for NaN or infinity. The chain can still be finished, so a caller has to
// look at ok() before using the text.
TEST(Writer, NonFiniteFloatsMarkTheWriterFailed) {
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    std::string out;
    Writer w(out);
    w.beginObject().field("x", v).endObject();
    EXPECT_FALSE(w.ok());
  }
}

TEST(Writer, EscapesForSafeEmbedding) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\x01\x1f", R"("\n\r\t\u0001\u001f")"},
      {"<b>&amp;", R"("\u003cb\u003e\u0026amp;")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"inválido", "\"inválido\""},
      {"a\xffz", R"("a\ufffdz")"},
      {"\xC3", R"("\ufffd")"},                       // cut short
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},   // a surrogate, byte by byte
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // outside the BMP stays raw
  };
  for (const auto& c : cases) {
    std::string out;
    vrd::json::appendString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// With an indent of 2, an empty object or array still closes on the same line.
TEST(Writer, IndentsByTwoSpacesAndKeepsEmptyContainersTight) {
  std::string out;
  Writer w(out, 2);
  w.beginObject().key("a").beginObject().endObject().key("b").beginArray().endArray();
  w.key("c").beginArray().i64(1).str("x").endArray().field("d", true).key("e").null().endObject();
  EXPECT_EQ(out,
            "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    \"x\"\n  ],\n  \"d\": true,\n  \"e\": null\n}");
}

TEST(Writer, CompactHasNoBlanks) {
  std::string out;
  Writer w(out);
  w.beginObject().field("ok", true).key("l").beginArray().i64(-3).f64(2.5).endArray().endObject();
  EXPECT_EQ(out, R"({"ok":true,"l":[-3,2.5]})");
}
