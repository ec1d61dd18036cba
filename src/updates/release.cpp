/*
 * Turns version strings, dates and the release manifest into checked values, and answers malformed
 * input with an error text. read_manifest ties the parts together: it parses the JSON, passes the
 * version through parse_semver and the date through date_text, picks the package for the platform,
 * and last asks compare whether the version is newer than the current one. The digit helpers check
 * bounds and characters before they build a number, so their callers can probe short text without
 * checks of their own. No state is shared between calls.
 */
#include "updates/release.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvenmarch::updates {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric identifier: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> numeric_part(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports a value beyond 64 bits as an error, so 18446744073709551616 gives none
  // instead of wrapping round.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool identifier_chars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Gives one part more than there are separators, empty ones included: "1..2" becomes "1", "", "2",
// and an empty text one empty part. Callers rely on this to refuse stray dots. The parts are views
// into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool a_number = all_digits(a);
  bool b_number = all_digits(b);
  if (a_number && b_number) {
    // Comparing lengths and then bytes gives the order by value without converting: "9" is shorter
    // than "10" and so less, while "10" and "12" differ at the second byte.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Reads exactly `width` digits at `at` of `text`.
std::optional<int> fixed_digits(std::string_view text, std::size_t at, std::size_t width) {
  // The bounds test comes first, so a text that is too short gives none instead of an exception
  // from substr.
  if (at + width > text.size() || !all_digits(text.substr(at, width))) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value * 10 + (text[at + i] - '0');
  return value;
}

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, as it indexes the table; date_text tests the month before it calls
  // this.
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// Points into `object`, so the result is good only while that value lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

Result<std::string> text_member(const nlohmann::json& object, const char* key, std::string_view where) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return fail(fmt::format("the manifest has no {} text {}", key, where));
  return value->get<std::string>();
}

}  // namespace

std::string SemVer::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  auto bad = [&] { return fail(fmt::format("not a semantic version: {}", text)); };
  SemVer version;
  std::string_view rest = text;
  // The build is cut off before the dash is looked for, since it may hold dashes itself:
  // "1.0.0+a-b" has the build "a-b" and no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto part : split(rest.substr(plus + 1), '.'))
      if (!identifier_chars(part)) return bad();
    version.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-rc-1" has the
  // single identifier "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split(rest.substr(dash + 1), '.')) {
      // An identifier of digits alone must also pass as a number, which refuses "01" but lets "0a"
      // through. compare_identifier needs this, as it takes the longer number for the larger.
      if (!identifier_chars(part) || (all_digits(part) && !numeric_part(part))) return bad();
      version.pre.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return bad();
  auto major = numeric_part(core[0]);
  auto minor = numeric_part(core[1]);
  auto patch = numeric_part(core[2]);
  if (!major || !minor || !patch) return bad();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) return order;
  // Reached only with equal numbers: 1.0.0-rc.1 comes before 1.0.0, so the side without a
  // pre-release is the greater.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i)
    if (auto order = compare_identifier(a.pre[i], b.pre[i]); order != 0) return order;
  // The shared identifiers are equal here, so the length decides: "rc" comes before "rc.1".
  return a.pre.size() <=> b.pre.size();
}

Result<std::string> date_text(std::string_view text) {
  auto bad = [&] { return fail(fmt::format("not an RFC 3339 date: {}", text)); };
  auto year = fixed_digits(text, 0, 4);
  auto month = fixed_digits(text, 5, 2);
  auto day = fixed_digits(text, 8, 2);
  auto hour = fixed_digits(text, 11, 2);
  auto minute = fixed_digits(text, 14, 2);
  auto second = fixed_digits(text, 17, 2);
  // The separators are read only after the digit fields are found. The seconds end at index 18, so
  // by then the text has at least 19 characters.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':')
    return bad();
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
      *second > 59)
    return bad();
  std::size_t at = 19;
  std::string fraction = "0";
  if (at < text.size() && text[at] == '.') {
    std::size_t end = at + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    std::size_t digits = end - at - 1;
    if (digits == 0 || digits > 9) return bad();
    // Padded to nanoseconds and then stripped of trailing zeros: ".250" becomes "250000000" and
    // then "25". For ".000" nothing is left: find_last_not_of gives npos, npos + 1 is 0, and the
    // whole text is erased, hence the "0" put back after it.
    fraction = std::string(text.substr(at + 1, digits)) + std::string(9 - digits, '0');
    fraction.erase(fraction.find_last_not_of('0') + 1);
    if (fraction.empty()) fraction = "0";
    at = end;
  }
  // Whatever follows the seconds or the fraction must be the zone as a whole. With nothing left it
  // is empty and fails the length test below, so a time without a zone is an error.
  std::string_view zone = text.substr(std::min(at, text.size()));
  std::string offset;
  if (zone == "Z" || zone == "z") {
    offset = "+00:00:00";
  } else {
    auto zone_hours = fixed_digits(zone, 1, 2);
    auto zone_minutes = fixed_digits(zone, 4, 2);
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !zone_hours || !zone_minutes ||
        *zone_hours > 23 || *zone_minutes > 59)
      return bad();
    // A zero offset is written with a plus, so "-00:00" gives "+00:00:00".
    bool negative = zone[0] == '-' && (*zone_hours != 0 || *zone_minutes != 0);
    offset = fmt::format("{}{:02}:{:02}:00", negative ? '-' : '+', *zone_hours, *zone_minutes);
  }
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}", *year, *month, *day, *hour, *minute, *second, fraction,
                     offset);
}

std::string_view platform_name() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

Result<std::optional<Offered>> read_manifest(std::string_view body, std::string_view platform, const SemVer& current) {
  // The false turns exceptions off: bad JSON gives a discarded value, which the next line tests.
  nlohmann::json manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return fail("the update manifest is no JSON object");
  auto version_text = text_member(manifest, "version", "");
  if (!version_text) return tl::unexpected(version_text.error());
  auto version = parse_semver(*version_text);
  if (!version) return tl::unexpected(version.error());
  Offered offered;
  offered.version = std::move(*version);
  // A null counts as missing, while a value of another type is an error; pub_date is treated the
  // same way.
  if (const auto* notes = member(manifest, "notes"); notes != nullptr && !notes->is_null()) {
    if (!notes->is_string()) return fail("the manifest's notes are no text");
    offered.notes = notes->get<std::string>();
  }
  if (const auto* date = member(manifest, "pub_date"); date != nullptr && !date->is_null()) {
    if (!date->is_string()) return fail("the manifest's pub_date is no text");
    auto written = date_text(date->get_ref<const std::string&>());
    if (!written) return tl::unexpected(written.error());
    offered.date = std::move(*written);
  }
  // Points at the object that holds url and signature: the top level, or this platform's entry
  // when "platforms" is an object. In that case a top-level url is not used, even if the platform
  // has no entry.
  const nlohmann::json* package = &manifest;
  std::string where;
  if (const auto* platforms = member(manifest, "platforms"); platforms != nullptr && platforms->is_object()) {
    package = member(*platforms, std::string(platform).c_str());
    if (package == nullptr || !package->is_object())
      return fail(fmt::format("the update manifest has no package for {}", platform));
    where = fmt::format("for {}", platform);
  }
  auto url = text_member(*package, "url", where);
  if (!url) return tl::unexpected(url.error());
  auto signature = text_member(*package, "signature", where);
  if (!signature) return tl::unexpected(signature.error());
  offered.url = std::move(*url);
  offered.signature = std::move(*signature);
  // Compared last, so a manifest with a missing url or signature is an error even when its version
  // is not newer. manifest_url stays empty here; the caller, who knows the address, fills it in.
  if (compare(offered.version, current) != std::strong_ordering::greater) return std::optional<Offered>();
  return std::optional<Offered>(std::move(offered));
}

}  // namespace tolvenmarch::updates
