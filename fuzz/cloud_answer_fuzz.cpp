// The readers of answers from outside on arbitrary bytes: the cloud's answers (a success body, an
// error body, a body handed to the page) with the error object that vendors answer too. None may
// crash however deep the text nests, and a value that reads is written back as JSON that reads to
// the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/cloud_request.h"
#include "util/json_reader.h"
#include "util/json_writer.h"

using namespace tolvenmarch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)cloud::classify_answer(200, text);
  (void)cloud::classify_answer(429, text);
  auto body = cloud::read_body(cloud::Reply{200, std::string(text), std::nullopt});
  if (!body) return 0;
  std::string written = json::to_text(*body);
  auto again = json::parse_free(written);
  if (!again || *again != *body) std::abort();
  return 0;
}
