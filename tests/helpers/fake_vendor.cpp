// The fake AI vendor as a program, for checks driven from outside (the test bridge scripts): serves
// the Anthropic (and cloud), OpenAI, Gemini and OpenRouter shapes on 127.0.0.1 and prints "fake vendor
// listening on 127.0.0.1:PORT".
//   --answer TEXT   the streamed answer (default: a short Vietnamese translation), cut into 3 deltas
//                   between characters, never inside one
//   --hang          after the first delta, keep the stream open until the program ends
//   --status N      answer every request with status N and a JSON error body instead
//   --message TEXT  the error body's message with --status (default: "scripted failure")
// It ends when its standard input closes.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_vendor.h"

using tolvenmarch::fakes::FakeVendor;
using tolvenmarch::fakes::Reply;
using tolvenmarch::fakes::Step;

namespace {

std::string text(const nlohmann::json& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

bool starts_character(const std::string& bytes, std::size_t at) {
  return at >= bytes.size() || (static_cast<unsigned char>(bytes[at]) & 0xC0) != 0x80;
}

// The answer in three pieces of about a third of its bytes each, every cut moved on to the start of
// the next character, so each piece is whole UTF-8 text.
std::vector<std::string> thirds(const std::string& answer) {
  std::vector<std::string> pieces;
  std::size_t third = std::max<std::size_t>(answer.size() / 3, 1);
  std::size_t from = 0;
  while (from < answer.size()) {
    std::size_t to = std::min(from + third, answer.size());
    while (!starts_character(answer, to)) ++to;
    pieces.push_back(answer.substr(from, to - from));
    from = to;
  }
  return pieces;
}

nlohmann::json anthropic_event(const std::string& piece) {
  return {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", piece}}}};
}
nlohmann::json openai_event(const std::string& piece) { return {{"type", "response.output_text.delta"}, {"delta", piece}}; }
nlohmann::json gemini_event(const std::string& piece) {
  return {{"candidates", nlohmann::json::array({{{"content", {{"parts", nlohmann::json::array({{{"text", piece}}})}}}}})}};
}
nlohmann::json openrouter_event(const std::string& piece) {
  return {{"choices", nlohmann::json::array({{{"delta", {{"content", piece}}}}})}};
}

}  // namespace

int main(int argc, char** argv) {
  std::string answer = "<translation>Xin chào, rất vui được gặp anh.</translation>";
  bool hang = false;
  int status = 200;
  std::string message = "scripted failure";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--answer" && i + 1 < argc) answer = argv[++i];
    else if (arg == "--hang") hang = true;
    else if (arg == "--status" && i + 1 < argc) status = std::stoi(argv[++i]);
    else if (arg == "--message" && i + 1 < argc) message = argv[++i];
  }
  FakeVendor vendor;
  if (status != 200) {
    nlohmann::json body = {{"error", {{"message", message}}}};
    vendor.on("/", {Reply::json(status, text(body))});
  } else {
    auto pieces = thirds(answer);
    auto serve = [&](const std::string& prefix, nlohmann::json (*event)(const std::string&)) {
      std::vector<std::string> payloads;
      for (const auto& piece : pieces) payloads.push_back(text(event(piece)));
      Reply reply = Reply::sse(payloads);
      if (hang) reply.steps = {reply.steps.front(), Step::hang()};
      vendor.on(prefix, {reply});
    };
    serve("/v1/messages", &anthropic_event);
    serve("/v1/responses", &openai_event);
    serve("/v1beta/models/", &gemini_event);
    serve("/api/v1/chat/completions", &openrouter_event);
    vendor.on("/v1/models", {Reply::json(200, R"({"data":[{"id":"claude-sonnet-5-5"},{"id":"gpt-5-mini"},{"id":"gpt-5.1"}]})")});
  }
  std::printf("fake vendor listening on 127.0.0.1:%u\n", static_cast<unsigned>(vendor.port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
