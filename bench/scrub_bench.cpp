// Scrubbing runs of the characters that once made it take time growing with the square of the
// text's length ("=", "a=", "key=": each "=" looked for its value's end; "/home/a": each folder mark
// searched the rest of the line for the other marks; "eyJ:": each web token's header counted the dots
// after it; "h://a:b@": a chain of addresses with passwords, scrubbed again pass by pass), of
// secrets' names in a sentence and in camel case, and of the forms their values take (spaces around
// "=", a flag, an element's text, the marker "<secret>" that looks for its closing tag, a name in
// Japanese, a name written with separators between its letters), of values holding "&", ";", "@",
// "#", "%" and "/", of "&" before names that no "=" follows, of "&name=" before an "@", of paths whose
// parts are each looked at as a key, of addresses whose password may run to a later "@" (also after a
// port and a fragment), of user folder names holding marks and of values ending in a backslash, at
// 1, 2, 4, 8 and 16 MiB: the time per byte stays the same.
#include <cstddef>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "util/scrub.h"

namespace {

using namespace tolvenmarch;

void BM_ScrubRun(benchmark::State& state, std::string_view unit) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::string text;
  text.reserve(bytes);
  while (text.size() + unit.size() <= bytes) text += unit;
  for (auto _ : state) benchmark::DoNotOptimize(scrub::scrub(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

#define SCRUB_RUN(name, unit)                                                                      \
  BENCHMARK_CAPTURE(BM_ScrubRun, name, std::string_view(unit))                                     \
      ->RangeMultiplier(2)->Range(1 << 20, 16 << 20)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)

SCRUB_RUN(equals, "=");
SCRUB_RUN(a_equals, "a=");
SCRUB_RUN(key_equals, "key=");
SCRUB_RUN(home_a, "/home/a");
SCRUB_RUN(eyJ_colon, "eyJ:");
SCRUB_RUN(address_chain, "h://a:b@");
SCRUB_RUN(its_key, "its key: ");
SCRUB_RUN(camel_key, "nextPageToken=aKey:");
SCRUB_RUN(spaced_equals, "api_key = ");
SCRUB_RUN(flag, "--api-key ");
SCRUB_RUN(element, "<api_key>a");
SCRUB_RUN(marker, "<secret>a ");
SCRUB_RUN(japanese_name, "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89\xEF\xBC\x9A");  // パスワード：
SCRUB_RUN(vietnamese_name, "m\xE1\xBA\xADt kh\xE1\xBA\xA9u: ");  // mật khẩu:
SCRUB_RUN(separated_name, "h_o_t_k_e_y:");
SCRUB_RUN(value_marks, "token=a&b;c@d#e%f/");
SCRUB_RUN(ampersand_names, "&ab");
SCRUB_RUN(path_parts, "/a1b2");
SCRUB_RUN(address_password_marks, "https://a:b/c@");
SCRUB_RUN(parameters_before_at, "key=a&b=c@");
SCRUB_RUN(port_fragment_at, "https://a.b:1/c#d@e.fg ");
SCRUB_RUN(port_fragment_chain, "h://a:1#b@c.de");
SCRUB_RUN(folder_name_marks, "/home/o'b;c,d e");
SCRUB_RUN(backslash_values, "key=a\\< ");

// The kept start of a long message whose cut falls in a user name that runs to the text's end, or
// in Japanese without a separator: the time is that of the kept start, and for the name one look
// along the rest of its line for the name's end.
void BM_ScrubStart(benchmark::State& state, std::string_view lead, std::string_view unit) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::string text(lead);
  text.reserve(bytes);
  while (text.size() + unit.size() <= bytes) text += unit;
  for (auto _ : state) benchmark::DoNotOptimize(scrub::scrub_start(text, 2000));
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}

#define SCRUB_START(name, lead, unit)                                                              \
  BENCHMARK_CAPTURE(BM_ScrubStart, name, std::string_view(lead), std::string_view(unit))           \
      ->RangeMultiplier(16)->Range(64 << 10, 16 << 20)->Unit(benchmark::kMicrosecond)

SCRUB_START(in_a_user_name, "C:\\Users\\", "Nguyen Van ");
SCRUB_START(japanese, "", "\xE3\x81\x82");

}  // namespace
