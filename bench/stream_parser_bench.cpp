// A 20,000-character answer streamed in 2,000 deltas, the whole buffer parsed again after each; and
// a vendor's event stream cut into events when the network hands it over in small pieces.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "provider/http_stream.h"
#include "provider/stream_parser.h"
#include "util/unicode.h"

namespace {

using tolvenmarch::provider::stream_parser::append_and_parse;

// A review-shaped answer of exactly `characters` code points: mixed Japanese and Vietnamese text,
// line breaks, and the four review tags.
std::u32string make_answer(std::size_t characters) {
  const std::u32string sentence = U"明日の会議は10時からです。Ngày mai họp lúc 10 giờ nhé. ";
  std::u32string body;
  std::u32string answer = U"<verdict>suggest</verdict>\n<suggestion>";
  const std::u32string tail = U"</suggestion>\n<suggestion_vi>Gửi anh.</suggestion_vi>\n<issues>grammar || a || b || c</issues>";
  while (answer.size() + body.size() + tail.size() < characters) body.push_back(sentence[body.size() % sentence.size()]);
  answer += body;
  answer += tail;
  answer.resize(characters, U' ');
  return answer;
}

std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) tolvenmarch::unicode::append_utf8(out, c);
  return out;
}

void BM_StreamParser_WholeAnswerReparsedPerDelta(benchmark::State& state) {
  const std::size_t characters = 20'000, deltas = 2'000;
  const std::u32string answer = make_answer(characters);
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < deltas; ++i) {
    pieces.push_back(utf8(answer.substr(i * characters / deltas, characters / deltas)));
  }
  for (auto _ : state) {
    std::string buffer;
    for (const std::string& piece : pieces) benchmark::DoNotOptimize(append_and_parse(buffer, piece));
  }
  state.counters["deltas"] = static_cast<double>(deltas);
}
BENCHMARK(BM_StreamParser_WholeAnswerReparsedPerDelta)->Unit(benchmark::kMillisecond);

// The same answer without any tag: the whole-text fallback runs on every delta.
void BM_StreamParser_UntaggedAnswer(benchmark::State& state) {
  const std::u32string sentence = U"Xin chào anh, ngày mai họp lúc 10 giờ. ";
  std::u32string answer;
  while (answer.size() < 20'000) answer.push_back(sentence[answer.size() % sentence.size()]);
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < 2'000; ++i) pieces.push_back(utf8(answer.substr(i * 10, 10)));
  for (auto _ : state) {
    std::string buffer;
    for (const std::string& piece : pieces) benchmark::DoNotOptimize(append_and_parse(buffer, piece));
  }
}
BENCHMARK(BM_StreamParser_UntaggedAnswer)->Unit(benchmark::kMillisecond);

// One event just under the pending cap (1 MiB) arriving 100 bytes at a time, then its end: each
// search for the end goes on where the last stopped, so the time grows with the length, not its square.
void BM_SseReader_LongEventInSmallPieces(benchmark::State& state) {
  const std::size_t length = tolvenmarch::provider::http_api::kMaxPendingEvent - 64;
  const std::string piece(100, 'a');
  for (auto _ : state) {
    tolvenmarch::provider::http_api::SseReader reader;
    std::size_t fed = 0;
    benchmark::DoNotOptimize(reader.feed("data: "));
    for (; fed + piece.size() < length; fed += piece.size()) benchmark::DoNotOptimize(reader.feed(piece));
    auto payloads = reader.feed("\n\n");
    if (payloads.size() != 1) state.SkipWithError("the event was not cut");
  }
}
BENCHMARK(BM_SseReader_LongEventInSmallPieces)->Unit(benchmark::kMillisecond);

}  // namespace
