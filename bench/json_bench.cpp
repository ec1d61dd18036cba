// Reading and writing a 64 KiB translate request, the largest JSON the pages send in practice.
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "records/stream_event.h"
#include "records/translate_request.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

namespace {

using namespace tolvenmarch;

records::TranslateRequest large_request() {
  records::TranslateRequest request;
  request.direction = records::Direction::ja_vi;
  request.keigo = records::Keigo::polite;
  request.keigo_chosen = true;
  request.conversation_id = 42;
  request.thread_id = 7;
  request.ai = records::AiChoice{"anthropic", "claude-sonnet"};
  const std::string line = "お世話になっております。資料を \"確認\" しました。\tXin chào anh, em đã xem tài liệu.\n";
  while (request.text.size() < 64 * 1024) request.text += line;
  return request;
}

const std::string& large_request_text() {
  static const std::string text = json::to_text(large_request());
  return text;
}

void BM_ReadTranslateRequest(benchmark::State& state) {
  const std::string& text = large_request_text();
  for (auto _ : state) {
    auto value = json::parse(text);
    auto request = json::read<records::TranslateRequest>(json::canonical(*value));
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadTranslateRequest);

void BM_ReadTranslateRequestFromText(benchmark::State& state) {
  const std::string& text = large_request_text();
  for (auto _ : state) {
    auto request = json::read_text<records::TranslateRequest>(text);
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadTranslateRequestFromText);

// Writes `value` as JSON text again and again, counting the bytes written.
template <class T>
void write_repeatedly(benchmark::State& state, const T& value) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json::to_text(value);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_WriteTranslateRequest(benchmark::State& state) { write_repeatedly(state, large_request()); }
BENCHMARK(BM_WriteTranslateRequest);

void BM_WriteDeltaEvent(benchmark::State& state) {
  records::DeltaEvent delta;
  delta.sections.translation = large_request().text;
  write_repeatedly(state, records::StreamEvent{delta});
}
BENCHMARK(BM_WriteDeltaEvent);

// A command reply built in code: its members are written in byte order of their keys.
void BM_WriteFreeFormObject(benchmark::State& state) {
  nlohmann::ordered_json reply;
  for (int i = 0; i < 1000; ++i) reply["term" + std::to_string(i * 7919 % 1000)] = {{"ja", "資料"}, {"vi", "tài liệu"}};
  write_repeatedly(state, reply);
}
BENCHMARK(BM_WriteFreeFormObject);

}  // namespace
