/*
 * Table tests for turning text into a three-part version and back, for the zero check, and for
 * ordering. Surrounding whitespace is trimmed and parts after the third are ignored. Each of the
 * first three parts must be plain decimal digits within 255, 255 and 65535. Errors quote the first
 * offending part.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "updater/version.hpp"

namespace telvo::updater {
namespace {

// The upper limits are 255 for major and minor and 65535 for patch. Anything past the third part,
// even "x", is not checked.
TEST(VersionFromString, Table) {
  struct {
    std::string_view text;
    Version want;
    const char* err;  // nullptr: no error expected
  } cases[] = {
      {"0.4.2\n", {0, 4, 2}, nullptr},
      {" \t1.2.3\r\n ", {1, 2, 3}, nullptr},
      {"1.2.3.4", {1, 2, 3}, nullptr},
      {"1.2.3.x", {1, 2, 3}, nullptr},
      {"00.04.01", {0, 4, 1}, nullptr},
      {"255.255.65535", {255, 255, 65535}, nullptr},
      {"1.2", {}, "no enough elements in version string"},
      {"", {}, "no enough elements in version string"},
      {"  \n", {}, "no enough elements in version string"},
      {"v0.4.2", {}, R"(parsing "v0": invalid syntax)"},
      {"+1.2.3", {}, R"(parsing "+1": invalid syntax)"},
      {"1.-2.3", {}, R"(parsing "-2": invalid syntax)"},
      {"1..3", {}, R"(parsing "": invalid syntax)"},
      {"1.2.", {}, R"(parsing "": invalid syntax)"},
      {"1.2.3a", {}, R"(parsing "3a": invalid syntax)"},
      {"1.2 .3", {}, R"(parsing "2 ": invalid syntax)"},
      {"1.2.\"3\"", {}, R"(parsing "\"3\"": invalid syntax)"},
      {"256.0.0", {}, R"(parsing "256": value out of range)"},
      {"0.300.0", {}, R"(parsing "300": value out of range)"},
      {"0.0.65536", {}, R"(parsing "65536": value out of range)"},
      {"0.0.99999999999999999999999", {}, R"(parsing "99999999999999999999999": value out of range)"},
      // The first bad part decides.
      {"x.300.0", {}, R"(parsing "x": invalid syntax)"},
      {"300.x.0", {}, R"(parsing "300": value out of range)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto r = VersionFromString(c.text);
    if (c.err != nullptr) {
      // On an unexpected success, prints the version that was parsed.
      ASSERT_FALSE(r.ok()) << r->String();
      EXPECT_EQ(r.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(*r, c.want) << r->String();
  }
}

// Only the too-few-parts failure matches the sentinel, so callers can tell it apart from syntax
// errors with Is.
TEST(VersionFromString, TooFewPartsIsTheSentinel) {
  EXPECT_TRUE(VersionFromString("1.2").error().Is(ErrNotEnoughElements()));
  EXPECT_FALSE(VersionFromString("v1.2.3").error().Is(ErrNotEnoughElements()));
}

TEST(Version, StringRoundTrip) {
  for (const Version v : {Version{0, 0, 0}, Version{0, 4, 1}, Version{255, 255, 65535},
                          Version{10, 0, 300}}) {
    // Formatting and parsing again must give back the same version. For example, 255.255.65535
    // survives at the edge of each limit.
    auto back = VersionFromString(v.String());
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(*back, v);
  }
  EXPECT_EQ((Version{0, 4, 1}).String(), "0.4.1");
  // Leading zeros are not kept.
  EXPECT_EQ(VersionFromString("007.08.0009")->String(), "7.8.9");
}

TEST(Version, IsZero) {
  EXPECT_TRUE(Version{}.IsZero());
  EXPECT_FALSE((Version{0, 0, 1}).IsZero());
  EXPECT_FALSE((Version{0, 1, 0}).IsZero());
  EXPECT_FALSE((Version{1, 0, 0}).IsZero());
}

// Compares major first, then minor, then patch. Equal versions are not older.
TEST(Version, OlderThan) {
  struct {
    Version a, b;
    bool older;
  } cases[] = {
      {{0, 4, 1}, {0, 4, 1}, false},
      {{0, 4, 1}, {0, 4, 10}, true},
      {{0, 4, 10}, {0, 4, 1}, false},
      {{0, 4, 1}, {0, 3, 99}, false},
      {{0, 4, 1}, {1, 0, 0}, true},
      // A higher major wins over any minor and patch, a higher minor over any patch.
      {{1, 0, 0}, {0, 255, 65535}, false},
      {{0, 255, 65535}, {1, 0, 0}, true},
      {{2, 1, 0}, {2, 0, 500}, false},
      {{2, 0, 500}, {2, 1, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.String() + " vs " + c.b.String());
    EXPECT_EQ(c.a.OlderThan(c.b), c.older);
  }
}

}  // namespace
}  // namespace telvo::updater
