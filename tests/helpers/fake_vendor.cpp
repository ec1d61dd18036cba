// The fake AI vendor as a program, for checks driven from outside (the test bridge scripts): serves
// the Anthropic and the OpenAI shapes on 127.0.0.1 and prints "fake vendor listening on 127.0.0.1:PORT".
//   --answer TEXT   the streamed answer (default: a short Vietnamese translation), cut into 3 deltas
//   --hang          after the first delta, keep the stream open until the program ends
//   --status N      answer every request with status N and a JSON error body instead
//   --message TEXT  the error body's message with --status (default: "scripted failure")
// It ends when its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_vendor.h"

using tolvenmarch::fakes::FakeVendor;
using tolvenmarch::fakes::Reply;
using tolvenmarch::fakes::Step;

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
    vendor.on("/", {Reply::json(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))});
  } else {
    std::vector<std::string> payloads;
    std::size_t third = answer.size() / 3;
    for (std::size_t at = 0; at < answer.size(); at += third == 0 ? answer.size() : third) {
      nlohmann::json event = {{"type", "content_block_delta"},
                              {"delta", {{"type", "text_delta"}, {"text", answer.substr(at, third == 0 ? std::string::npos : third)}}}};
      payloads.push_back(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    Reply reply = Reply::sse(payloads);
    if (hang) reply.steps = {reply.steps.front(), Step::hang()};
    vendor.on("/v1/messages", {reply});
    std::vector<std::string> openai_payloads;
    for (const auto& payload : payloads) {
      auto event = nlohmann::json::parse(payload);
      openai_payloads.push_back(nlohmann::json{{"type", "response.output_text.delta"}, {"delta", event["delta"]["text"]}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    Reply openai = Reply::sse(openai_payloads);
    if (hang) openai.steps = {openai.steps.front(), Step::hang()};
    vendor.on("/v1/responses", {openai});
    vendor.on("/v1/models", {Reply::json(200, R"({"data":[{"id":"claude-sonnet-5-5"},{"id":"gpt-5-mini"},{"id":"gpt-5.1"}]})")});
  }
  std::printf("fake vendor listening on 127.0.0.1:%u\n", static_cast<unsigned>(vendor.port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
