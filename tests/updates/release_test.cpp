/*
 * Checks how an update manifest becomes an offer, from its parts up to the whole. date_text
 * rewrites the publication date for display, parse_semver and compare decide which version is
 * higher, and read_manifest uses such values to pick a platform's package. Its result has two
 * layers: an error for a manifest that can't be used, and an empty value for one that is sound but
 * not newer. Tests must look at the outer layer before the inner one.
 */
#include "updates/release.h"

#include <gtest/gtest.h>

namespace tolvenmarch::updates {
namespace {

struct DateCase {
  const char* written;
  // The text expected from date_text.
  std::optional<std::string> shown;  // none: refused
};

TEST(UpdateDate, WrittenAsThePagesShowIt) {
  // The time stays in its own offset: 15:30 at +07:00 is not turned into UTC. The hour loses its
  // leading zero, the offset gains seconds, and a fraction drops trailing zeros but keeps one
  // digit, so .250 gives .25 and .000 gives .0. An offset of -00:30 keeps its sign although its
  // hour is zero, while -00:00 becomes +00:00:00. Nine fraction digits are read and ten refused;
  // an offset is required, with its colon.
  const DateCase cases[] = {
      {"2025-06-01T08:30:00Z", "2025-06-01 8:30:00.0 +00:00:00"},
      {"2025-06-01T08:30:00z", "2025-06-01 8:30:00.0 +00:00:00"},
      {"2025-06-01T15:30:00+07:00", "2025-06-01 15:30:00.0 +07:00:00"},
      {"2025-06-01T03:00:00-05:30", "2025-06-01 3:00:00.0 -05:30:00"},
      {"2025-06-01T00:00:00-00:30", "2025-06-01 0:00:00.0 -00:30:00"},
      {"2025-06-01T00:00:00-00:00", "2025-06-01 0:00:00.0 +00:00:00"},
      {"2025-06-01T08:30:00.5Z", "2025-06-01 8:30:00.5 +00:00:00"},
      {"2025-06-01T08:30:00.250Z", "2025-06-01 8:30:00.25 +00:00:00"},
      {"2025-06-01T08:30:00.000000001Z", "2025-06-01 8:30:00.000000001 +00:00:00"},
      {"2025-06-01T08:30:00.000Z", "2025-06-01 8:30:00.0 +00:00:00"},
      {"0999-01-02T23:59:59Z", "0999-01-02 23:59:59.0 +00:00:00"},
      {"2024-02-29T12:00:00Z", "2024-02-29 12:00:00.0 +00:00:00"},
      {"2025-02-29T12:00:00Z", std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-06-01T24:00:00Z", std::nullopt},
      {"2025-06-01 08:30:00Z", std::nullopt},
      {"2025-06-01T08:30:00", std::nullopt},
      {"2025-06-01T08:30:00+0700", std::nullopt},
      {"2025-06-01T08:30:00.Z", std::nullopt},
      {"2025-06-01T08:30:00.1234567891Z", std::nullopt},
      {"2025-06-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto shown = date_text(c.written);
    if (c.shown) {
      EXPECT_EQ(shown.value_or("(refused: " + shown.error() + ")"), *c.shown) << c.written;
    } else {
      // A wrongly accepted date is shown in the failure message.
      EXPECT_FALSE(shown.has_value()) << c.written << " gave " << shown.value_or("");
    }
  }
}

TEST(SemanticVersions, ReadOnlyInTheirStrictForm) {
  // A lone 0 is a fair pre-release number, and a hyphen may stand inside an identifier. The text
  // given back must equal the input, build metadata included.
  for (const char* good : {"0.9.0", "1.0.0", "10.20.30", "1.0.0-rc.1", "1.0.0-alpha-beta.0", "1.0.0+build.5", "1.0.0-0+x"}) {
    auto read = parse_semver(good);
    ASSERT_TRUE(read.has_value()) << good;
    EXPECT_EQ(read->text(), good);
  }
  // Leading zeros are refused in the three numbers and in numeric pre-release parts, as are empty
  // identifiers and the underscore. The last one has twenty nines, more than 64 bits can hold, and
  // must be refused instead of wrapping round.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "v1.0.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b",
                          "1.0.0+", "1.0.0-a_b", " 1.0.0", "1.-1.0", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}

TEST(SemanticVersions, PrecedenceOrder) {
  // Each is lower than the next; build metadata plays no part.
  const char* ascending[] = {"0.9.0",      "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",     "1.0.0",            "1.0.1",
                             "1.1.0",      "1.10.0",           "2.0.0"};
  // Compares neighbours, 12 pairs from 13 versions, in both directions. Comparing plain text would
  // fail at beta.2 against beta.11 and at 1.1.0 against 1.10.0, where numbers count by value.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto low = *parse_semver(ascending[i]);
    auto high = *parse_semver(ascending[i + 1]);
    EXPECT_EQ(compare(low, high), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare(high, low), std::strong_ordering::greater) << ascending[i + 1] << " > " << ascending[i];
  }
  // The build parts differ, yet the result is equal, so a rebuild of the same version would not
  // count as newer.
  EXPECT_EQ(compare(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), std::strong_ordering::equal);
}

struct ManifestCase {
  const char* what;
  const char* body;
  // "offered VERSION", "nothing", or the start of the error
  std::string outcome;
};

TEST(UpdateManifest, OfferedOnlyWhenNewerAndComplete) {
  const auto current = *parse_semver("0.9.0");
  // The package may stand under its platform's name or at the top level. Versions that are equal,
  // older or a pre-release of the running one give "nothing" and no error. With a newer version, a
  // missing signature or an unreadable date fails the whole manifest.
  const ManifestCase cases[] = {
      {"platform entry", R"({"version":"1.0.0","notes":"n","pub_date":"2025-06-01T08:30:00Z",
        "platforms":{"linux-x86_64":{"url":"https://x/a.tar.zst","signature":"c2ln"}}})", "offered 1.0.0"},
      {"top-level package", R"({"version":"1.0.0","url":"https://x/a.tar.zst","signature":"c2ln"})", "offered 1.0.0"},
      {"equal version", R"({"version":"0.9.0","url":"u","signature":"s"})", "nothing"},
      {"older version", R"({"version":"0.8.9","url":"u","signature":"s"})", "nothing"},
      {"pre-release of the same version", R"({"version":"0.9.0-rc.1","url":"u","signature":"s"})", "nothing"},
      {"other platform only", R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the update manifest has no package for linux-x86_64"},
      {"no signature", R"({"version":"1.0.0","url":"u"})", "the manifest has no signature text"},
      {"bad date", R"({"version":"1.0.0","pub_date":"June 1st","url":"u","signature":"s"})", "not an RFC 3339 date"},
      {"bad version", R"({"version":"1.0","url":"u","signature":"s"})", "not a semantic version"},
      {"no version", R"({"url":"u","signature":"s"})", "the manifest has no version text"},
      {"not JSON", "<html>", "the update manifest is no JSON object"},
  };
  for (const auto& c : cases) {
    auto read = read_manifest(c.body, "linux-x86_64", current);
    // Three outcomes in order: the outer value absent gives the error, the inner one present gives
    // the offer, and otherwise there is nothing to offer.
    std::string outcome = !read ? read.error() : *read ? "offered " + (*read)->version.text() : "nothing";
    // Compares the start, so an error may go on with details of the value it refused.
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.what << ": " << outcome;
  }
}

TEST(UpdateManifest, NotesAndDateAsGiven) {
  // Notes and date are optional: left out, they read as empty text and as no date.
  auto read = read_manifest(R"({"version":"1.2.0","url":"https://x/p","signature":"c2ln"})", "linux-x86_64",
                            *parse_semver("1.1.9"));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->notes, "");
  EXPECT_EQ((*read)->date, std::nullopt);
  EXPECT_EQ((*read)->url, "https://x/p");
  EXPECT_EQ((*read)->signature, "c2ln");
  // In a raw string \n reaches the JSON parser as an escape, which makes it the real line end
  // expected below.
  read = read_manifest(R"({"version":"1.2.0","notes":"Line 1\nLine 2","pub_date":"2025-06-01T15:30:00.5+07:00",
    "platforms":{"linux-aarch64":{"url":"https://x/arm","signature":"YQ=="}}})", "linux-aarch64", *parse_semver("1.1.9"));
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->notes, "Line 1\nLine 2");
  // The date passes through the same rewriting as in date_text's cases, with its offset kept.
  EXPECT_EQ((*read)->date, "2025-06-01 15:30:00.5 +07:00:00");
  EXPECT_EQ((*read)->url, "https://x/arm");
}

}  // namespace
}  // namespace tolvenmarch::updates
