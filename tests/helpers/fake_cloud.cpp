// The fake cloud service as a program, for checks driven from outside (the test bridge scripts):
// serves tests/fakes/fake_cloud.h on 127.0.0.1, prints "fake cloud listening on 127.0.0.1:PORT",
// then one JSON line per request ({"method","target","headers","body"}, header names in lower case).
// Script lines on standard input:
//   finish [TOKEN [EMAIL]]        the newest pending sign-in finishes (token "tok-1", user@example.com)
//   token TOKEN [EMAIL]           the token is live without a sign-in
//   reply PREFIX STATUS [BODY]    requests under PREFIX get that status and JSON body from now on
//   hang PREFIX                   requests under PREFIX get no answer
//   slow PREFIX MS STATUS [BODY]  requests under PREFIX get that status and JSON body MS ms late
//   release VERSION [BYTES]       publishes an update: a package of BYTES bytes (3,000,000 unless
//                                 given) signed with this run's key, and a manifest offering it
//   release none                  withdraws it: the manifest address answers 204
//   release-file VERSION PATH [SIGNED_VERSION]
//                                 publishes the file at PATH (a real package) as an update, under
//                                 its own name, signed for SIGNED_VERSION (VERSION unless given)
//   package whole|chunked|hang|pieces GAP_MS
//                                 how the released package is served from now on: whole with its
//                                 Content-Length (the start), in pieces without a length, its first
//                                 750,000 bytes and then no more, or in 750,000-byte pieces with
//                                 GAP_MS between them (with its length)
// At the start it also prints "update key BASE64", the public key the program is to trust
// (TOLVENMARCH_TEST_UPDATE_KEY).
// After each script line it prints "script done VERB", so a check knows the line has taken effect
// before it goes on. It ends when its standard input closes.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_cloud.h"
#include "fakes/update_signer.h"

using tolvenmarch::fakes::FakeCloud;
using tolvenmarch::fakes::Recorded;
using tolvenmarch::fakes::Reply;
using tolvenmarch::fakes::Step;
using tolvenmarch::fakes::UpdateSigner;

namespace {

std::mutex output;

void print(const std::string& line) {
  std::lock_guard lock(output);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_request(const Recorded& request) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : request.headers) headers[name] = value;
  nlohmann::json line = {{"method", request.method}, {"target", request.target}, {"headers", headers}, {"body", request.body}};
  print(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The last released package, for the `package` lines.
struct Released {
  std::string file;
  std::string bytes;
};

void release(FakeCloud& cloud, const UpdateSigner& signer, const std::string& version, std::size_t bytes, Released& released) {
  if (version == "none") return cloud.publish_manifest(std::nullopt);
  std::string package(bytes, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 31 % 251);
#if defined(__aarch64__)
  std::string file = "tolvenmarch-" + version + "-linux-aarch64.tar.zst";
#else
  std::string file = "tolvenmarch-" + version + "-linux-x86_64.tar.zst";
#endif
  cloud.publish_update_file(file, package);
  std::string comment = "timestamp:1748766600\tfile:" + file + "\tversion:" + version;
  cloud.publish_manifest(cloud.manifest_for(version, file, signer.signature_base64(package, true, comment)));
  released = {file, package};
}

void release_file(FakeCloud& cloud, const UpdateSigner& signer, const std::string& version, const std::string& path,
                  const std::string& signed_version, Released& released) {
  std::ifstream in(path, std::ios::binary);
  std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return print(R"({"script":"cannot read the package"})");
  std::string file = std::filesystem::path(path).filename().string();
  std::string comment = "timestamp:1748766600\tfile:" + file + "\tversion:" + signed_version;
  cloud.publish_update_file(file, package);
  cloud.publish_manifest(cloud.manifest_for(version, file, signer.signature_base64(package, true, comment)));
  released = {file, package};
}

void serve_package(FakeCloud& cloud, const Released& released, const std::string& form, int gap_ms) {
  constexpr std::size_t kPiece = 750'000;
  const std::string& bytes = released.bytes;
  std::vector<std::pair<std::string, std::string>> length = {{"Content-Length", std::to_string(bytes.size())}};
  std::vector<Step> steps;
  if (form == "hang") {
    steps = {Step::write(bytes.substr(0, kPiece)), Step::hang()};
  } else if (form == "whole") {
    steps = {Step::write(bytes)};
  } else {
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      if (at > 0 && gap_ms > 0) steps.push_back(Step::pause(std::chrono::milliseconds(gap_ms)));
      steps.push_back(Step::write(bytes.substr(at, kPiece)));
    }
  }
  if (form == "chunked") length.clear();
  cloud.on("/updates/" + released.file, {Reply{200, length, steps}});
}

void run_script_line(FakeCloud& cloud, const UpdateSigner& signer, Released& released, const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb == "finish") {
    std::string token = "tok-1";
    std::string email = "user@example.com";
    words >> token >> email;
    if (!cloud.finish_sign_in(token, email)) print(R"({"script":"no pending sign-in"})");
  } else if (verb == "token") {
    std::string token;
    std::string email = "user@example.com";
    words >> token >> email;
    cloud.add_token(token, email);
  } else if (verb == "reply") {
    std::string prefix;
    int status = 200;
    words >> prefix >> status;
    std::string body;
    std::getline(words >> std::ws, body);
    cloud.on(prefix, {Reply::json(status, body.empty() ? "{}" : body)});
  } else if (verb == "release") {
    std::string version;
    std::size_t bytes = 3'000'000;
    words >> version >> bytes;
    release(cloud, signer, version, bytes, released);
  } else if (verb == "release-file") {
    std::string version, path, signed_version;
    words >> version >> path >> signed_version;
    release_file(cloud, signer, version, path, signed_version.empty() ? version : signed_version, released);
  } else if (verb == "package") {
    std::string form;
    int gap_ms = 0;
    words >> form >> gap_ms;
    serve_package(cloud, released, form, gap_ms);
  } else if (verb == "hang") {
    std::string prefix;
    words >> prefix;
    cloud.on(prefix, {Reply{200, {}, {Step::hang()}}});
  } else if (verb == "slow") {
    std::string prefix;
    int ms = 0;
    int status = 200;
    words >> prefix >> ms >> status;
    std::string body;
    std::getline(words >> std::ws, body);
    Reply reply = Reply::json(status, body.empty() ? "{}" : body);
    reply.steps.insert(reply.steps.begin(), Step::pause(std::chrono::milliseconds(ms)));
    cloud.on(prefix, {std::move(reply)});
  }
}

}  // namespace

int main() {
  FakeCloud cloud;
  cloud.observe(print_request);
  UpdateSigner signer;
  print("update key " + signer.public_key_base64());
  print("fake cloud listening on 127.0.0.1:" + std::to_string(cloud.port()));
  Released released;
  std::string line;
  while (std::getline(std::cin, line)) {
    run_script_line(cloud, signer, released, line);
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    print("script done " + verb);
  }
  return 0;
}
