/*
 * Feeds literal JSON texts to the reader through a table of sinks describing Rec, then checks the
 * returned error string, empty on success, and what landed in the record. The sinks are built from
 * the inside out: scalar and Inner sinks feed the list, map and optional sinks, and recSink ties
 * those to keys and members. Tests prefill a record or read into it twice to show what a read
 * keeps, replaces or merges. Syntax, number ranges, key folding, UTF-8 repair and nesting depth
 * are checked through the same path.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "json/bind.hpp"

namespace {

using namespace vrd;
using namespace vrd::json;

struct Inner {
  int64_t n = 0;
};
struct Rec {
  int64_t i = 0;
  double f = 0;
  bool b = false;
  std::string s;
  List<std::string> l;
  Map<int64_t> m;
  Map<Inner> rm;
  std::optional<Inner> opt;
};

// A field of a test record: its key, its sink and where the member lives.
#define VRD_FIELD(T, key, member, sink)                   \
  Field<T> {                                              \
    key, &(sink), [](T& o) -> void* { return &o.member; } \
  }

// VRD_FIELD takes the address of its sink, so a sink must be an lvalue that outlives the record
// table. Objects at namespace scope in one file are constructed in the order written, so the sinks
// recSink points at exist before it.
const Record<Inner> innerSink("Inner", {VRD_FIELD(Inner, "n", n, intSink())});
const ListOf<std::string> strings(stringSink());
const MapOf<int64_t> ints(intSink(), false);
const MapOf<Inner> records(innerSink, true);
const OptionalOf<Inner> optInner(innerSink);
// The keys "key" and "ss" write to i and s a second time. They supply the letters k and s, whose
// case folding reaches beyond ASCII.
const Record<Rec> recSink("Rec", {
                                     VRD_FIELD(Rec, "i", i, intSink()),
                                     VRD_FIELD(Rec, "f", f, floatSink()),
                                     VRD_FIELD(Rec, "b", b, boolSink()),
                                     VRD_FIELD(Rec, "s", s, stringSink()),
                                     VRD_FIELD(Rec, "list", l, strings),
                                     VRD_FIELD(Rec, "map", m, ints),
                                     VRD_FIELD(Rec, "recs", rm, records),
                                     VRD_FIELD(Rec, "opt", opt, optInner),
                                     VRD_FIELD(Rec, "key", i, intSink()),  // for the Kelvin sign
                                     VRD_FIELD(Rec, "ss", s, stringSink()),
                                 });

std::string first(std::string_view text, Rec& r) { return readFirst(text, {&recSink, &r}); }

// Integers must be written as integers: 1.0 and 1e2 are refused although their values are whole,
// and 2^63 is refused as one past the int64_t maximum. For doubles, overflow (1e400) is an error
// but underflow (1e-400) is not. An unknown key is skipped together with its whole nested value.
TEST(Reader, NumbersFitTheirFieldsStrictly) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"i": 9223372036854775807})", true},
      {R"({"i": -9223372036854775808})", true},
      {R"({"i": 9223372036854775808})", false},
      {R"({"i": 2.5})", false},
      {R"({"i": 1e2})", false},
      {R"({"i": 1.0})", false},
      {R"({"i": "1"})", false},
      {R"({"i": true})", false},
      {R"({"f": 1e308})", true},
      {R"({"f": 1e400})", false},
      {R"({"f": 1e-400})", true},
      {R"({"f": 18446744073709551616})", true},
      {R"({"f": "1"})", false},
      {R"({"s": 1})", false},
      {R"({"s": ["x"]})", false},
      {R"({"b": 0})", false},
      {R"({"list": "x"})", false},
      {R"({"list": [1]})", false},
      {R"({"map": []})", false},
      {R"({"unknown": [1, {"x": "y"}, null]})", true},
  };
  for (const auto& c : cases) {
    Rec r;
    EXPECT_EQ(first(c.text, r).empty(), c.ok) << c.text;
  }
}

// Exact equality is intended here, not a tolerance. 2.2250738585072011e-308 lies just below the
// smallest normal double, where a careless conversion rounds wrongly. Negative zero compares equal
// to zero, so only its sign bit can show that the minus survived.
TEST(Reader, FloatsAreReadExactly) {
  Rec r;
  ASSERT_EQ(first(R"({"f": 0.1})", r), "");
  EXPECT_EQ(r.f, 0.1);
  ASSERT_EQ(first(R"({"f": 2.2250738585072011e-308})", r), "");
  EXPECT_EQ(r.f, 2.2250738585072011e-308);
  ASSERT_EQ(first(R"({"f": -0})", r), "");
  EXPECT_TRUE(std::signbit(r.f));
}

TEST(Reader, KeysMatchExactlyThenIgnoringCase) {
  Rec r;
  ASSERT_EQ(first(R"({"I": 5, "S": "x", "LIST": ["a"]})", r), "");
  EXPECT_EQ(r.i, 5);
  EXPECT_EQ(r.s, "x");
  EXPECT_EQ(r.l.size(), 1u);
  Rec k;
  // The bytes are U+212A (Kelvin sign), which folds to k, and U+017F (long s), which folds to s.
  // The literal is split after \xAA because a hex escape would otherwise take the following "e" as
  // another digit.
  ASSERT_EQ(first("{\"\xE2\x84\xAA"
                  "ey\": 7, \"\xC5\xBF\xC5\xBF\": \"long s\"}",
                  k),
            "");
  EXPECT_EQ(k.i, 7);
  EXPECT_EQ(k.s, "long s");
  // Folding ignores case, not accents: é does not match e.
  EXPECT_FALSE(keyFoldEquals("k\xC3\xA9y", "key"));
}

TEST(Reader, RepeatedKeysReadAgainInDocumentOrder) {
  Rec r;
  ASSERT_EQ(first(R"({"s": "a", "map": {"x": 1}, "s": "b", "map": {"y": 2}})", r), "");
  EXPECT_EQ(r.s, "b");
  EXPECT_EQ(r.m.size(), 2u);  // objects merge into the map
}

// Null has two meanings by type: numbers and strings keep their earlier value, while lists, maps
// and optionals are cleared.
TEST(Reader, NullLeavesScalarsAndEmptiesContainers) {
  Rec r;
  r.i = 3;
  r.s = "keep";
  r.l = {"x"};
  r.m = {{"a", 1}};
  r.opt = Inner{4};
  ASSERT_EQ(first(R"({"i": null, "s": null, "list": null, "map": null, "opt": null})", r), "");
  EXPECT_EQ(r.i, 3);
  EXPECT_EQ(r.s, "keep");
  EXPECT_TRUE(r.l.isNull());
  EXPECT_TRUE(r.m.empty());
  EXPECT_FALSE(r.opt.has_value());
}

// An empty array and null both leave no elements, but only null leaves isNull() true. The second
// read shows that elements are replaced, not appended.
TEST(Reader, ArraysReplaceListsAndMarkThemAssigned) {
  Rec r;
  r.l = {"old", "older"};
  ASSERT_EQ(first(R"({"list": []})", r), "");
  EXPECT_TRUE(r.l.empty());
  EXPECT_FALSE(r.l.isNull());
  ASSERT_EQ(first(R"({"list": ["a", "b"]})", r), "");
  EXPECT_EQ(r.l, (std::vector<std::string>{"a", "b"}));
}

// Unlike the map itself, an entry is not merged: "a" held n = 1 and reading {} into it gives 0.
TEST(Reader, RecordEntriesStartFromZeroAndNullRemovesThem) {
  Rec r;
  r.rm["a"] = Inner{1};
  r.rm["b"] = Inner{2};
  ASSERT_EQ(first(R"({"recs": {"a": {}, "b": null, "c": {"n": 3}}})", r), "");
  // The size is checked before the lookups because [] can create an entry, as the setup above
  // does.
  ASSERT_EQ(r.rm.size(), 2u);
  EXPECT_EQ(r.rm["a"].n, 0);
  EXPECT_EQ(r.rm["c"].n, 3);
}

TEST(Reader, OptionalRecordsAreCreatedEmpty) {
  Rec r;
  ASSERT_EQ(first(R"({"opt": {}})", r), "");
  ASSERT_TRUE(r.opt.has_value());
  EXPECT_EQ(r.opt->n, 0);
}

// Each bad byte gets its own U+FFFD, so \xff\xfe gives two.
TEST(Reader, InvalidUtf8BecomesReplacementCharacters) {
  Rec r;
  ASSERT_EQ(first("{\"s\": \"a\xff\xfe"
                  "b\"}",
                  r),
            "");
  EXPECT_EQ(r.s,
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
}

// readFirst stops after one complete value and ignores what follows; readWhole allows only blanks
// there. A top-level null is accepted for a record, but an array or a number is not.
TEST(Reader, FirstValueOnlyVersusWholeText) {
  struct Case {
    const char* text;
    bool firstOk;
    bool wholeOk;
  } cases[] = {
      {"{}", true, true},
      {"{} {\"i\": 1}", true, false},
      {"{}garbage", true, false},
      {" {} \n\t", true, true},
      {"", false, false},
      {"   ", false, false},
      {"{\"i\": 1", false, false},
      {"null", true, true},
      {"[]", false, false},
      {"7", false, false},
      {"{\"i\": 1,}", false, false},
  };
  for (const auto& c : cases) {
    Rec a, b;
    EXPECT_EQ(readFirst(c.text, {&recSink, &a}).empty(), c.firstOk) << c.text;
    EXPECT_EQ(readWhole(c.text, {&recSink, &b}).empty(), c.wholeOk) << c.text;
  }
}

// The nesting sits under an unknown key, so it is the skipping of values that is measured. 9990
// arrays inside the object pass; 20000 must come back as an error, not a crash.
TEST(Reader, DepthIsBoundedWithoutExhaustingTheStack) {
  Rec r;
  std::string deep = "{\"unknown\": " + std::string(9990, '[') + std::string(9990, ']') + "}";
  EXPECT_EQ(first(deep, r), "");
  std::string tooDeep = "{\"unknown\": " + std::string(20000, '[') + std::string(20000, ']') + "}";
  EXPECT_NE(first(tooDeep, r), "");
}

}  // namespace

namespace {

TEST(Reader, UnpairedSurrogateEscapesStandForReplacementCharacters) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"s": "a\ud800b"})",
       "a\xEF\xBF\xBD"
       "b"},
      {R"({"s": "\udc00\ud800"})", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"({"s": "\ud83d\ude00"})", "\xF0\x9F\x98\x80"},  // a proper pair
      {R"({"s": "\ud800\u0041"})",
       "\xEF\xBF\xBD"
       "A"},
      {R"({"s": "\\ud800"})", "\\ud800"},  // an escaped backslash
      {R"({"s": "x\uD800"})", "x\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    Rec r;
    ASSERT_EQ(first(c.text, r), "") << c.text;
    EXPECT_EQ(r.s, c.want) << c.text;
  }
}

}  // namespace
