// The listener tests' stand-in speech service as a program, for checks that drive the whole desktop
// program: `tolvenmarch_test_fake_speech SCRIPT` where SCRIPT is a JSON file holding an array, one
// entry per connection (the last one serves every later connection):
//   {"refuse": 401}                                   answers the upgrade with that status
//   {"replies": {"12": ["<reply>", ...], ...}}        text replies after the n-th audio frame
//   with "closeAfter": N                              the connection closed after N audio frames
//   with "answerEnd": false                           no finished reply to the empty final frame,
//                                                     so the listener's stop waits its full bound
// It prints "fake speech service listening on 127.0.0.1:PORT", then, as they arrive, each
// connection's configuration ({"connection":n,"configuration":"…"}) and other text frames
// ({"connection":n,"text":"…"}) as JSON lines. It runs until it is killed.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_speech_server.h"

namespace {

using tolvenmarch::test::SpeechScript;

SpeechScript script_of(const nlohmann::json& entry) {
  SpeechScript script;
  if (entry.contains("refuse")) script.refuse_status = entry["refuse"].get<unsigned>();
  if (entry.contains("replies"))
    for (const auto& [frame, replies] : entry["replies"].items())
      script.replies_after_frames[std::stoul(frame)] = replies.get<std::vector<std::string>>();
  if (entry.contains("closeAfter")) script.close_after_frames = entry["closeAfter"].get<std::size_t>();
  if (entry.contains("answerEnd")) script.answer_end = entry["answerEnd"].get<bool>();
  return script;
}

void print(const nlohmann::json& line) {
  std::cout << line.dump() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tolvenmarch_test_fake_speech SCRIPT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  nlohmann::json entries = nlohmann::json::parse(in, nullptr, false);
  if (!entries.is_array() || entries.empty()) {
    std::cerr << "the script must be a JSON array with at least one entry\n";
    return 2;
  }
  tolvenmarch::test::FakeSpeechServer server([&](std::size_t n) {
    return script_of(entries[std::min(n, entries.size() - 1)]);
  });
  const std::string url = server.url();
  const auto port = url.substr(url.rfind(':') + 1, url.find('/', url.rfind(':')) - url.rfind(':') - 1);
  std::cout << "fake speech service listening on 127.0.0.1:" << port << std::endl;
  std::vector<std::size_t> texts_printed;
  std::vector<bool> configuration_printed;
  for (;;) {
    auto connections = server.connections();
    texts_printed.resize(connections.size(), 0);
    configuration_printed.resize(connections.size(), false);
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (!configuration_printed[i] && !connections[i].configuration.empty()) {
        print({{"connection", i}, {"configuration", connections[i].configuration}});
        configuration_printed[i] = true;
      }
      for (; texts_printed[i] < connections[i].texts.size(); ++texts_printed[i])
        print({{"connection", i}, {"text", connections[i].texts[texts_printed[i]]}});
    }
    server.wait_for([&](const auto&) { return false; }, std::chrono::milliseconds(20));
  }
}
