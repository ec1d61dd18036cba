// Feeds arbitrary bytes to the JSON parser and the record readers, and checks that what the
// writer makes of a parsed value parses back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/stream_event.h"
#include "records/translate_request.h"
#include "records/writing_advice.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

using namespace tolvenmarch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Any bytes written as a string read back as valid JSON.
  if (!json::parse(json::to_text(text))) std::abort();

  (void)records::read_items(text);
  (void)json::read_text<records::StreamEvent>(text);
  (void)json::read_text<records::TranslateRequest>(text);

  auto doc = json::parse_document(text);
  if (!doc) return 0;
  json::Value value = json::canonical(doc->value);
  (void)json::read<records::TranslateRequest>(value);
  (void)json::read<records::AiChoice>(value);
  (void)json::read<records::Direction>(value);
  (void)json::read<std::int64_t>(value);
  (void)json::read<std::uint32_t>(value);

  auto any = json::read<nlohmann::ordered_json>(value);
  if (!any) std::abort();
  std::string written = json::to_text(*any);
  auto again = json::parse(written);
  if (!again) std::abort();
  auto any_again = json::read<nlohmann::ordered_json>(*again);
  if (!any_again || json::to_text(*any_again) != written) std::abort();
  return 0;
}
