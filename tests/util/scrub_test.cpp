#include "util/scrub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/wire.h"
#include "util/unicode.h"

namespace tolvenmarch::scrub {
namespace {

using namespace std::string_literals;

const std::string kKey40 = "abcdefghij0123456789abcdefghij0123456789";

struct Case {
  std::string in, out;
};

// Each input scrubs to its output, and a second scrub changes nothing.
void expect_scrubbed(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(scrub(c.in), c.out) << c.in;
    EXPECT_EQ(scrub(scrub(c.in)), c.out) << c.in;
  }
}

TEST(Scrub, PrivateDataIsReplaced) {
  const Case cases[] = {
      {R"(C:\Users\Anh Tu\AppData\x.log)", R"(C:\Users\<user>\AppData\x.log)"},
      {R"(c:\USERS\Anh Tu\AppData)", R"(c:\USERS\<user>\AppData)"},
      {"open /home/tuan", "open /home/<user>"},
      {"open /home/tuan/file failed", "open /home/<user>/file failed"},
      {"/home/tuan x", "/home/<user> x"},
      {"/Users/ann/a and /home/bob/b", "/Users/<user>/a and /home/<user>/b"},
      {"mail me: an@example.com.", "mail me: <email>"},
      {"@handle.x", "@handle.x"},
      {"an@localhost", "an@localhost"},
      {"https://x.test/a?code=1&state=2 ok", "https://x.test/a?\xE2\x80\xA6 ok"},
      {"https://user@x.test/a", "https://user@x.test/a"},
      {kKey40 + ".", "<secret>."},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(40, '1'), std::string(40, '1')},
      {kKey40.substr(0, 31), kKey40.substr(0, 31)},
      // Letters and digits in one case with a "/" read as a path, not a key.
      {kKey40.substr(0, 20) + "/" + kKey40.substr(20), kKey40.substr(0, 20) + "/" + kKey40.substr(20)},
      {"sk-a;", "<secret>;"},
      {"key sk-proj-123:", "key <secret>:"},
      {"\"" + kKey40 + "\"", "\"<secret>\""},
      {"[" + kKey40 + "]", "[<secret>]"},
      {"a\n\nb\n", "a\n\nb\n"},
      {"tab\tsk-1\xE3\x80\x80sk-2", "tab\t<secret>\xE3\x80\x80<secret>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub(c.in), c.out) << c.in;
}

// Secrets of shapes the key rule misses: web tokens, bearer values with "/", "+" or "=", passwords
// and fragments in addresses, schemes in capitals.
TEST(Scrub, TokensPasswordsAndFragmentsAreReplacedToo) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSJ9.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  expect_scrubbed({
      {"token " + jwt + " expired", "token <secret> expired"},
      {"id_token=" + jwt + ";", "id_token=<secret>;"},
      {"\"jwt:" + jwt + "\"", "\"jwt:<secret>\""},
      {"eyJ.short", "eyJ.short"},
      {"tolvenmarch_lib.telemetry.sender", "tolvenmarch_lib.telemetry.sender"},
      {"Authorization: Bearer abc/def+ghi=", "Authorization: Bearer <secret>"},
      {"authorization: bearer  x/y", "authorization: bearer  <secret>"},
      {"{\"Authorization\":\"Bearer a+b/c==\"}", "{\"Authorization\":\"Bearer <secret>\"}"},
      {"Bearer", "Bearer"},
      {"https://ann:hunter2@db.example.com:5432/x", "https://<secret>@db.example.com:5432/x"},
      {"redis://ann:pw@cache/0 down", "redis://<secret>@cache/0 down"},
      {"https://x.test/cb#access_token=abc123&state=1", "https://x.test/cb#\xE2\x80\xA6"},
      {"https://x.test/a?b=1#c", "https://x.test/a?\xE2\x80\xA6"},
      {"HTTPS://X.TEST/A?KEY=abc", "HTTPS://X.TEST/A?\xE2\x80\xA6"},
      {"Https://x.test/a?key=abc", "Https://x.test/a?\xE2\x80\xA6"},
      {"https://x.test/p/@me", "https://x.test/p/@me"},
  });
}

// Secrets that used to pass: basic credentials, a proxy password in an address that stands inside a
// token, key, token and password values of any length, Google access tokens, long keys with "/" and
// "."; and the look-alikes that stay readable (paths, module and host names, plain words).
TEST(Scrub, CredentialsInNamesAddressesAndLongKeys) {
  const std::string aws = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  expect_scrubbed({
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic <secret>"},
      {"authorization: basic  dXNlcjpwYXNz=", "authorization: basic  <secret>"},
      {"{\"Authorization\":\"Basic dXNlcjpwYXNz\"}", "{\"Authorization\":\"Basic <secret>\"}"},
      {"http_proxy=http://ann:hunter2@proxy.example.com:3128 set", "http_proxy=http://<secret>@proxy.example.com:3128 set"},
      {"HTTPS_PROXY=https://ann:pw@10.0.0.1:8080/", "HTTPS_PROXY=https://<secret>@10.0.0.1:8080/"},
      {"url:https://x.test/cb?code=abc", "url:https://x.test/cb?\xE2\x80\xA6"},
      {"password=hunter2&next=https://x.test/a?b=1", "password=<secret>&next=https://x.test/a?\xE2\x80\xA6"},
      {"proxy=http://proxy.example.com:3128", "proxy=http://proxy.example.com:3128"},
      {"POST /v1beta/models/gemini:streamGenerateContent?key=AIzaSy1&alt=sse",
       "POST /v1beta/models/gemini:streamGenerateContent?key=<secret>&alt=sse"},
      {"token=abc", "token=<secret>"},
      {"password=hunter2;", "password=<secret>;"},
      {"db_password=x&user=ann", "db_password=<secret>&user=ann"},
      {"ACCESS_TOKEN=t1;API_KEY=k2.", "ACCESS_TOKEN=<secret>;API_KEY=<secret>."},
      {"key=", "key="},
      {"user=ann&mode=fast", "user=ann&mode=fast"},
      {"ya29.a0AfH6SMBx", "<secret>"},
      {"Bearer ya29.a0AfH6SMBx-y_z", "Bearer <secret>"},
      {"(ya29.c.Kp8B:)", "(<secret>:)"},
      {aws, "<secret>"},
      {"key " + aws + ".", "key <secret>."},
      {"AbC123def456GHI789jkl012MNO345pq.rs/Tu", "<secret>"},
      // Paths, modules, hosts and versions stay.
      {"/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0", "/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0"},
      {"./build/Release/LongFileName123/Module.cpp", "./build/Release/LongFileName123/Module.cpp"},
      {"Build/Release/LongFileName123/Module.cpp", "Build/Release/LongFileName123/Module.cpp"},
      {"Screenshot2026-12-16T18.04.24Z/IMG_0042.png", "Screenshot2026-12-16T18.04.24Z/IMG_0042.png"},
      {"src/provider/http_stream.cpp:158", "src/provider/http_stream.cpp:158"},
      {"ec2-54-123-45-67.compute-1.amazonaws.com", "ec2-54-123-45-67.compute-1.amazonaws.com"},
      {"tolvenmarch_lib.platform.win.selection_watch", "tolvenmarch_lib.platform.win.selection_watch"},
      {"a basic", "a basic"},
  });
}

// A marker splits the token it stands in; the pieces are scrubbed as tokens of their own, in the
// same scrub, so a secret behind a replaced one does not get through and a second scrub has nothing
// left to do. A line that yields a secret behind each secret, on and on, goes whole.
TEST(Scrub, PiecesLeftBesideAMarkerAreScrubbedToo) {
  std::string chain;
  for (int i = 0; i < 24'000; ++i) chain += "h://a:b@";
  expect_scrubbed({
      {"a_key=1&id=eyJhbGciOiJI.eyJzdWIi.c2ln", "a_key=<secret>&id=<secret>"},
      {"x://a:b@h://c:d@h://e", "x://<secret>@h://<secret>@h://e"},
      {"A1234567890123456789012345678901=eyJabc.def.ghi", "<secret><secret>"},
      {"sk-a_key=1", "<secret><secret>"},
      {"h://a:b@h://a:b@h://a:b@h://a:b@h://a:b@h://a:b@e", "h://<secret>@h://<secret>@h://<secret>@h://<secret>@h://<secret>@h://<secret>@e"},
      {"x " + chain + "e\n" + chain, "<secret>\n<secret>"},
  });
}

// Secret forms that used to pass: a header's credentials with no space after its name, JSON-like
// and YAML-like values of secret names, a user and password before an "@" with no scheme, a token
// standing as an address's user; and the look-alikes that stay.
TEST(Scrub, NamedValuesLoginsAndTokensAsUsers) {
  const std::string github = "ghp_" + kKey40.substr(0, 36);
  expect_scrubbed({
      {"Authorization:Basic dXNlcjpwYXNz", "Authorization:Basic <secret>"},
      {"proxy-authorization:BEARER abc/def+=", "proxy-authorization:BEARER <secret>"},
      {R"({"password":"hunter2","user":"ann"})", R"({"password":"<secret>","user":"ann"})"},
      {R"({"api_key": "two words", "mode": "fast"})", R"({"api_key": "<secret>", "mode": "fast"})"},
      {R"({'Refresh_Token' : 'abc'})", R"({'Refresh_Token' : '<secret>'})"},
      {R"({"access_token":12345,"n":1})", R"({"access_token":<secret>,"n":1})"},
      {R"({"password":"a\"b c","n":1})", R"({"password":"<secret>","n":1})"},
      {R"(body {\"password\":\"hunter2\",\"n\":1})", R"(body {\"password\":\"<secret>\",\"n\":1})"},
      {R"(body {\"password\": \"a\\\"b\",\"n\":1})", R"(body {\"password\": \"<secret>\",\"n\":1})"},
      {"password: hunter2", "password: <secret>"},
      {"db_password:\thunter2 was refused", "db_password:\t<secret> was refused"},
      {"api_key: 'two words' given", "api_key: '<secret>' given"},
      {"token: \"never closed, to the end", "token: \"<secret>"},
      {"alice:hunter2@localhost:8080", "<secret>@localhost:8080"},
      {"connect root:pw@db:5432/app failed", "connect <secret>@db:5432/app failed"},
      {"https://" + github + "@github.com/org/repo.git", "https://<secret>@github.com/org/repo.git"},
      // Look-alikes stay.
      {R"({"password":"","max_tokens":1024,"type":"invalid_api_key"})", R"({"password":"","max_tokens":1024,"type":"invalid_api_key"})"},
      {R"(["api_key", "mode"])", R"(["api_key", "mode"])"},
      {"mode: fast, hotkeys: Ctrl+Alt+J", "mode: fast, hotkeys: Ctrl+Alt+J"},
      {"password:", "password:"},
      {"alice@localhost:8080 and 10:30", "alice@localhost:8080 and 10:30"},
      {"https://ann@x.test/a", "https://ann@x.test/a"},
      {"basic: it works", "basic: it works"},
  });
}

// A secret's name ends in "key", "token", "password" or "secret" however its words are written
// ("api_key", "apiKey", "APIKEY", "githubtoken", "APIkey", "IDtoken", "client_secret"), but for a few
// plain words ("hotkey", "monkey") and a listing's page marks; and a word of prose after the
// program's own warnings "… the listener its key:" or "… there is no key:" is their error text, not a
// key, while after any other name said in a sentence it is hidden.
TEST(Scrub, ASecretsNameAndItsLookAlikes) {
  expect_scrubbed({
      {"githubtoken=Sunsh1ne001x", "githubtoken=<secret>"},
      {"GITHUBTOKEN=Sunsh1ne001x&n=1", "GITHUBTOKEN=<secret>&n=1"},
      {"sshkey: abc", "sshkey: <secret>"},
      {R"({"error":"{\"xapikey\":\"AIzaSyD4fGh7Jk2LmN9pQr5StUv8WxYz1Ab3Cd\"}"})", R"({"error":"{\"xapikey\":\"<secret>\"}"})"},
      {"APIkey=abc IDtoken: def ACCESStoken=ghi", "APIkey=<secret> IDtoken: <secret> ACCESStoken=<secret>"},
      {"client_secret=abc;CLIENT_SECRET=def", "client_secret=<secret>;CLIENT_SECRET=<secret>"},
      {"clientSecret: abc", "clientSecret: <secret>"},
      {"The router reset its password: admin", "The router reset its password: <secret>"},
      {"no password: letmein", "no password: <secret>"},
      {"Copy its token: abcdefgh", "Copy its token: <secret>"},
      {"The router reset its key: admin", "The router reset its key: <secret>"},
      {"hot_key: Ctrl+Alt+J, hotKey=Ctrl+K, global_hotkey: Ctrl+L", "hot_key: Ctrl+Alt+J, hotKey=Ctrl+K, global_hotkey: Ctrl+L"},
      {"shotkey: abc", "shotkey: <secret>"},
      {"monkey=banana", "monkey=banana"},
      {"continuation_token=abc nextpagetoken: def NEXT_PAGE_TOKEN=ghi", "continuation_token=abc nextpagetoken: def NEXT_PAGE_TOKEN=ghi"},
      {"webpagetoken=abc", "webpagetoken=<secret>"},
      {"max_tokens: 1024, input_tokens=5, keys: 3", "max_tokens: 1024, input_tokens=5, keys: 3"},
      {"apiKey: abc", "apiKey: <secret>"},
      {"APIKey=abc&n=1", "APIKey=<secret>&n=1"},
      {"APIKEY=abc", "APIKEY=<secret>"},
      {"accesstoken=abc", "accesstoken=<secret>"},
      {"secret_key: abc", "secret_key: <secret>"},
      {"X-Api-Key: abc", "X-Api-Key: <secret>"},
      {"accessToken: abc", "accessToken: <secret>"},
      {"dbPassword=abc", "dbPassword=<secret>"},
      {R"({"clientKey":"abc"})", R"({"clientKey":"<secret>"})"},
      {"its key: hunter2", "its key: <secret>"},
      {"its key: \"Broken\" pipe", "its key: \"<secret>\" pipe"},
      {"my password: hunter", "my password: <secret>"},
      {"the key: Broken pipe", "the key: <secret> pipe"},
      // Look-alikes and the program's own warnings stay.
      {"hotkey: Ctrl+Alt+J", "hotkey: Ctrl+Alt+J"},
      {"hotkey=Ctrl+Alt+J&n=1", "hotkey=Ctrl+Alt+J&n=1"},
      {R"({"hotkey":"Ctrl+Alt+J"})", R"({"hotkey":"Ctrl+Alt+J"})"},
      {"monkey: 3", "monkey: 3"},
      {"nextPageToken: none", "nextPageToken: none"},
      {"NextToken: none, page_token=2", "NextToken: none, page_token=2"},
      {"could not give the listener its key: Broken pipe", "could not give the listener its key: Broken pipe"},
      {"warning tolvenmarch_lib::meeting: could not give the listener its key: the listener is gone: Broken pipe (os error 32)",
       "warning tolvenmarch_lib::meeting: could not give the listener its key: the listener is gone: Broken pipe (os error 32)"},
      {"could not tell the listener there is no key: not listening", "could not tell the listener there is no key: not listening"},
  });
}

// Forms of a secret's value that a vendor's error body, a tool's output line or a logged command line
// carries and that used to pass: a quoted value right after "=", white space around "=", a value
// right after ":", a command line's flag, an element's text, a form-encoded body, names in Japanese
// and Vietnamese, and a bare key inside JSON inside a JSON string; and the look-alikes that stay.
TEST(Scrub, ValuesInTheFormsOfBodiesOutputsAndCommandLines) {
  const std::string google = "AIzaSyD4fGh7Jk2LmN9pQr5StUv8WxYz1Ab3Cd";
  expect_scrubbed({
      {R"(DB_PASSWORD="two words" next)", R"(DB_PASSWORD="<secret>" next)"},
      {"DB_PASSWORD='two words'", "DB_PASSWORD='<secret>'"},
      {R"(env {\"DB_PASSWORD=\"two words\"\"})", R"(env {\"DB_PASSWORD=\"<secret>\"\"})"},
      {R"(api_key = "two words" next)", R"(api_key = "<secret>" next)"},
      {"api_key = plain next", "api_key = <secret> next"},
      {"api_key =plain next", "api_key =<secret> next"},
      {"api_key= plain next", "api_key= <secret> next"},
      {"api_key : plain", "api_key : <secret>"},
      {"api_key:Sunsh1ne001x next", "api_key:<secret> next"},
      {"X-Api-Key:abc;n=1", "X-Api-Key:<secret>;n=1"},
      {"--api-key Sunsh1ne001x --model x", "--api-key <secret> --model x"},
      {R"(--password "two words" -v)", R"(--password "<secret>" -v)"},
      {"--api-key=abc --token = def", "--api-key=<secret> --token = <secret>"},
      {"<api_key>two words</api_key> after", "<api_key><secret></api_key> after"},
      {"<Password>hunter2", "<Password><secret>"},
      {"<secret>two words</secret>", "<secret><secret></secret>"},
      {"error=invalid_client&client_secret=abc", "error=invalid_client&client_secret=<secret>"},
      {"\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89: hunter2",  // パスワード
       "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89: <secret>"},
      {"\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89\xEF\xBC\x9Ahunter2",  // パスワード：
       "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89\xEF\xBC\x9A<secret>"},
      {"m\xE1\xBA\xADt kh\xE1\xBA\xA9u: hunter2", "m\xE1\xBA\xADt kh\xE1\xBA\xA9u: <secret>"},  // mật khẩu
      {"M\xE1\xBA\xADt kh\xE1\xBA\xA9u:hunter2 sai", "M\xE1\xBA\xADt kh\xE1\xBA\xA9u:<secret> sai"},
      {R"({\"detail\":\")" + google + R"(\"})", R"({\"detail\":\"<secret>\"})"},
      {R"({\"id\":\"eyJhbGciOiJI.eyJzdWIi.c2ln\"})", R"({\"id\":\"<secret>\"})"},
      // Look-alikes stay.
      {"usage: tool --api-key <key> --model <model>", "usage: tool --api-key <key> --model <model>"},
      {"--no-password --verbose", "--no-password --verbose"},
      {"tolvenmarch_lib::secret_store: could not read", "tolvenmarch_lib::secret_store: could not read"},
      {"password=<secret>&user=ann", "password=<secret>&user=ann"},
      {"Bearer <secret> expired", "Bearer <secret> expired"},
      {"the key was refused", "the key was refused"},
      {"kh\xE1\xBA\xA9u: hunter2", "kh\xE1\xBA\xA9u: hunter2"},
  });
}

// A secret's value runs to the end of its token whatever it holds, as generated passwords hold "&",
// ";", "@", "#", "%" and "/": "&" or ";" ends it only where the next "name=" follows (a query's next
// parameter, the next variable). An address's password runs to its last "@" before a host, and a key
// or web token is hidden in an address's path as it is alone; look-alikes stay.
TEST(Scrub, ValuesHoldingMarksAndKeysInPaths) {
  const std::string anthropic = "sk-ant-api03-Qw8rTy2uIo4pAs6dFg8hJk0lZx2cVb4nM6qW8eR0tY2uI4oP6aS8dF0gH2jK4lZ6x";
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSJ9.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  expect_scrubbed({
      {"password:Tr0ub&dor@x", "password:<secret>"},
      {"api_key:ab12;cd34@host next", "api_key:<secret> next"},
      {"DB_PASSWORD=ab;cd", "DB_PASSWORD=<secret>"},
      {"token=a#b%c/d&e;", "token=<secret>;"},
      {"token=a&b;;;. next", "token=<secret>. next"},
      {"GET /v1/models?token=Tr0ub&dor;x&alt=sse HTTP/1.1", "GET /v1/models?token=<secret>&alt=sse HTTP/1.1"},
      {"ACCESS_TOKEN=t&1;API_KEY=k;2.", "ACCESS_TOKEN=<secret>;API_KEY=<secret>."},
      {"Cookie: a=1; session_token=abc&x; theme=dark", "Cookie: a=1; session_token=<secret>; theme=dark"},
      {"connect https://ann:p@s/s#1?x@db.example.com:5432/app failed", "connect https://<secret>@db.example.com:5432/app failed"},
      {"https://ann:Tr0ub&dor@db.example.com/x?y=1", "https://<secret>@db.example.com/x?\xE2\x80\xA6"},
      {"GET https://api.example.com/v1/keys/" + anthropic + "/usage 404", "GET https://api.example.com/v1/keys/<secret>/usage 404"},
      {"GET /v1/keys/" + anthropic + "/usage HTTP/1.1", "GET /v1/keys/<secret>/usage HTTP/1.1"},
      {"DELETE https://api.example.com/v1/keys/sk-proj-Q1w2E3r4.", "DELETE https://api.example.com/v1/keys/<secret>."},
      {"https://x.test/reset/" + jwt + "#done", "https://x.test/reset/<secret>#\xE2\x80\xA6"},
      {R"(C:\keys\)" + anthropic + R"(\key.txt)", R"(C:\keys\<secret>\key.txt)"},
      // Look-alikes stay.
      {"https://host:443/x?email=a@b.com", "https://host:443/x?\xE2\x80\xA6"},
      {"https://ann@x.test/p/@me", "https://ann@x.test/p/@me"},
      {"https://registry.npmjs.org/@types/node/-/node-20.1.0.tgz", "https://registry.npmjs.org/@types/node/-/node-20.1.0.tgz"},
      {"https://generativelanguage.googleapis.com/v1beta/models/gemini-1.5-pro:streamGenerateContent",
       "https://generativelanguage.googleapis.com/v1beta/models/gemini-1.5-pro:streamGenerateContent"},
      {"/v1/listen/key and /v1/keys/usage", "/v1/listen/key and /v1/keys/usage"},
      {"mode=fast&theme=dark;x", "mode=fast&theme=dark;x"},
      {"key=&alt=sse", "key=&alt=sse"},
  });
}

// What every earlier scrubber hid stays hidden: a value's "&name=" or ";name=" ends it only where
// no "@" or ":" follows in its token, a port's ":" is no password's unless an "@" closes the authority
// (where a password and a fragment holding an "@" cannot be told apart, both go), a value's own
// backslashes before a mark that is no quote go with it, and a user's folder name holding quotes,
// ",", ";" or ")" goes to the next "/" (a path quoted or put in brackets still ends at its mark).
TEST(Scrub, WhatEarlierScrubbersHidStaysHidden) {
  expect_scrubbed({
      {"api_key=Ab1;:Cd2&Ef3=Gh4@Ij5", "api_key=<secret>"},
      {"DB_PASSWORD=Xy7&:&Qz=Rw@Tv", "DB_PASSWORD=<secret>"},
      {"password=x1&user=ann@corp&n=2", "password=<secret>&n=2"},
      {"connect https://ann:pw?x=1@db.example.com/app", "connect https://<secret>@db.example.com/app"},
      {"token=p@ss:w0rd&alt=sse", "token=<secret>&alt=sse"},
      {"redirect https://app.example.com:8443/cb#access_token=Zx9Qw@Lm7.Kp4 done", "redirect https://app.example.com:<secret>#… done"},
      {"open https://app.example.com:8443/invite#ann.lee@example.com", "open https://app.example.com:<secret>#…"},
      {"open http://localhost:3000/#/invite/bob@example.com", "open http://localhost:<secret>#…"},
      {"open https://ann:pw@app.example.com/cb#bob@example.com", "open https://<secret>#…"},
      {"connect https://ann:12#x@db.example.com:5432/app", "connect https://<secret>@db.example.com:5432/app"},
      {"connect https://ann:I@0a?zXb@db.example.com:5432/app", "connect https://<secret>@db.example.com:5432/app"},
      {"connect https://ann:#J.@Mp7eIX", "connect https://<secret>#…"},
      {"config password=ab\\<cd loaded", "config password=<secret><cd loaded"},
      {"installed codex at /home/o'brien.k/.local/bin/codex", "installed codex at /home/<user>/.local/bin/codex"},
      {"could not lock folder /home/ann;lee/x: busy", "could not lock folder /home/<user>/x: busy"},
      {"could not remove /home/smith,john/x", "could not remove /home/<user>/x"},
      {R"(opened C:\Users\o'brien (x)\AppData)", R"(opened C:\Users\<user>\AppData)"},
      {"/home/o'brien.k is here", "/home/<user> is here"},
      {"GET https://api.example.com:8080/users/(a,x:Bc\\y@/x", "GET https://api.example.com:8080/users/<user>/x"},
      // Ports, quoted paths and phrases stay readable.
      {"https://app.example.com:8443/cb#state=1 done", "https://app.example.com:8443/cb#… done"},
      {"https://app.example.com:8443/p?email=bob@example.com", "https://app.example.com:8443/p?…"},
      {"connect https://ann:p@s/s#1@db.example.com:5432/app failed", "connect https://<secret>@db.example.com:5432/app failed"},
      {"could not open '/home/ann' now", "could not open '/home/<user>' now"},
      {"(in /home/ann) and /tmp/x", "(in /home/<user>) and /tmp/x"},
      {"/home/ann, then /tmp/x; /home/bob;", "/home/<user>, then /tmp/x; /home/<user>;"},
      {R"({"path":"/home/ann","n":1})", R"({"path":"/home/<user>","n":1})"},
      {R"({\"path\":\"/home/ann\"})", R"({\"path\":\"/home/<user>\"})"},
      {"key=v&alt=sse", "key=<secret>&alt=sse"},
  });
}

// The kinds of an AI request's failure, as the program's log lines write them, keep the message
// after them: "MissingKey: No API key saved for openai" says what it says. Other spellings of such a
// name still hide their value.
TEST(Scrub, TheProgramsFailureKindsKeepTheirMessages) {
  constexpr auto kinds = records::WireWords<records::AiErrorKind>::words;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    std::string kind = records::debug_name(static_cast<records::AiErrorKind>(i));
    for (std::string message : {"No API key saved for openai", "invalid x-api-key", "Broken pipe"}) {
      for (std::string line : {"info tolvenmarch_lib::provider: openai gpt-4o failed (" + kind + ": " + message + "); trying the next route",
                               "info tolvenmarch_lib::provider: openai: could not list models (" + kind + ": " + message + ")",
                               "warning tolvenmarch_lib::meeting: sentence 3 (12 chars) not translated after 40 ms: " + kind + " " + message})
        EXPECT_EQ(scrub(line), line);
    }
  }
  expect_scrubbed({
      {"missing_key=abc badKey: def", "missing_key=<secret> badKey: <secret>"},
      {"BadKey:abc", "BadKey:abc"},
  });
}

// Runs that took time growing with the square of their length (each "=" looked for its value's end,
// each folder mark and each web token's header searched the rest of the line) are scrubbed by the
// same rules.
TEST(Scrub, LongRunsOfMarksAreScrubbed) {
  const std::size_t mib = 1 << 20;
  auto run = [](std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
  };
  const Case cases[] = {
      {run("=", mib), run("=", mib)},
      {run("a=", mib / 2), run("a=", mib / 2)},
      {run("key=", mib / 4), "key=<secret>"},
      {run("h://a:b@", mib / 8), "<secret>"},
      {run("eyJ:", mib / 4), run("eyJ:", mib / 4)},
      {run("/home/a", mib / 8), run("/home/<user>", mib / 8)},
      {run("password: ", mib / 8), "password: " + run("<secret> ", mib / 8 - 1)},
      {run("\"password\":\"a", mib / 8), run("\"password\":\"<secret>", mib / 8)},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub(c.in), c.out) << c.in.substr(0, 16);
}

TEST(Scrub, ScrubbingTwiceChangesNothing) {
  for (std::string text : {std::string(R"(C:\Users\Anh Tu\x "an@example.com" https://x.test/?q=1 sk-abc )") + kKey40,
                           std::string("/home/<user>/x <secret>; <email>"),
                           std::string("/home/ann/x@y.z tail"), std::string("/home/a\x01<user>/x@y.z\n/ sk-1"),
                           "mC:\\@ts://x.lC\\oc\x01me\0.\0mC:\\@ts://x.loec\x01me\0mC:\\@ts://x"s}) {
    std::string once = scrub(text);
    EXPECT_EQ(scrub(once), once) << text;
  }
}

TEST(Scrub, InvalidBytesPassThrough) {
  std::string text = "a\xff\xfe b";
  EXPECT_EQ(scrub(text), text);
}

// The start of a long text for a caller that keeps only its first characters: scrubbed as the whole
// text would be, but a token the cut splits is left out, not sent in part (a piece of a login or of a
// key reads as no secret, and the scrubbed start before it may be short enough to show it). A short
// text, or one followed by white space only, is scrubbed whole.
TEST(ScrubStart, TheTokenTheCutSplitsIsLeftOut) {
  const std::size_t budget = 16 * 300 + 4096;
  const std::string lead = "see https://x.test/a?";
  // The lead, its query filled up so that `piece` ends where the start is cut, then what follows.
  auto cut_after = [&](std::string_view piece, std::string_view after) {
    return lead + std::string(budget - lead.size() - piece.size() - 1, 'q') + " " + std::string(piece) + std::string(after);
  };
  const std::string blank_after = "mail ann@example.com /home/ann/x" + std::string(2 * budget, ' ') + "\n \n";
  const Case cases[] = {
      {"short /home/ann key=1", "short /home/<user> key=<secret>"},
      {blank_after, "mail <email> /home/<user>/x" + std::string(2 * budget, ' ') + "\n \n"},
      {cut_after("alice:hunter2", "@localhost:8080 more"), lead + "\xE2\x80\xA6 \xE2\x80\xA6"},
      {cut_after("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ", "0123 more"), lead + "\xE2\x80\xA6 \xE2\x80\xA6"},
      {cut_after("ok", " more"), lead + "\xE2\x80\xA6 ok\xE2\x80\xA6"},
      {std::string(2 * budget, '='), "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_start(c.in, 300), c.out) << c.in.substr(0, 16);
  std::string words;
  while (words.size() < 4 * budget) words += "a word /home/ann/x ann@example.com key=1 ";
  EXPECT_EQ(clip(scrub_start(words, 300), 300), clip(scrub(words), 300));
}

// Where the cut falls into a user name of several words, the start ends at the name, which the
// whole text's scrub replaces up to its closing separator: a cut after "Van " would leave
// "<user> Van" (the text before it scrubs down to a few characters, so the caller keeps all of it).
// Prose without separators keeps its start, less only the run of ASCII characters the cut splits.
TEST(ScrubStart, NoPartOfAUserNameAndTheStartOfProse) {
  const std::size_t budget = 16 * 300 + 4096;
  const std::string lead = "see https://x.test/a?";
  auto cut_after = [&](std::string_view piece, std::string_view after) {
    return lead + std::string(budget - lead.size() - piece.size() - 1, 'q') + " " + std::string(piece) + std::string(after);
  };
  auto japanese = [](std::size_t characters) {
    std::string text;
    for (std::size_t i = 0; i < characters; ++i) text += "\xE3\x81\x82";
    return text;
  };
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string error = "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC: ";  // "エラー: "
  const Case cases[] = {
      {cut_after(R"(C:\Users\Nguyen Van A)", R"(n\AppData\Local\x.log failed)"), lead + ellipsis + R"( C:\Users\<user>)" + ellipsis},
      {cut_after(R"(C:\Users\Nguyen Van )", R"(An\AppData\x.log)"), lead + ellipsis + R"( C:\Users\<user>)" + ellipsis},
      {cut_after("/home/Nguyen Van A", "n/notes.txt failed"), lead + ellipsis + " /home/<user>" + ellipsis},
      {cut_after("/home/ann/a b", "c"), lead + ellipsis + " /home/<user>/a " + ellipsis},
      {japanese(16'384), japanese(budget / 3) + ellipsis},
      {error + japanese(16'384), error + japanese((budget - error.size()) / 3) + ellipsis},
      {japanese(2960) + "abcdefghijklmnopqrstuvwxyz" + japanese(10), japanese(2960) + ellipsis},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_start(c.in, 300), c.out) << c.in.substr(0, 16);
  EXPECT_EQ(clip(scrub_start(japanese(16'384), 300), 300), japanese(299) + ellipsis);
}

TEST(Clip, LengthInCharacters) {
  std::string long_text(1000, 'x');
  std::string clipped = clip(long_text, 300);
  EXPECT_EQ(unicode::code_points(clipped), 300u);
  EXPECT_TRUE(clipped.ends_with("\xE2\x80\xA6"));
  EXPECT_EQ(clip("  \n" + std::string(300, 'y') + " \n", 300), std::string(300, 'y'));
  std::string japanese;
  for (int i = 0; i < 301; ++i) japanese += "\xE3\x81\x82";
  EXPECT_EQ(unicode::code_points(clip(japanese, 300)), 300u);
  EXPECT_EQ(clip("abc", 1), "\xE2\x80\xA6");
}

}  // namespace
}  // namespace tolvenmarch::scrub
