// The scrubber beside copies of itself from each earlier change of its rules, on a generated corpus
// of secrets' names (one word, separated, camel case, an acronym run into the next word, upper case,
// after other words) written in the forms logs, vendors' answers and command lines use, with plain
// and vendor values: no input shows more of its value than under any earlier scrubber, but for the
// designed exceptions named here one by one, and every form hides the whole value now. Generated
// passwords holding any printable mark a token can hold, and vendors' keys in an address's path, go
// whole; values holding any printable mark at all, in addresses with ports, fragments and paths and in
// user folders too, show no more than under any earlier scrubber.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/scrub_before_word_rule.h"
#include "support/scrub_earlier.h"
#include "util/scrub.h"

namespace tolvenmarch::scrub {
namespace {

namespace before = tolvenmarch::testing::scrub_before_word_rule;

// The words of a name before its last one.
const std::vector<std::vector<std::string>> kFirstWords = {
    {},           {"api"},      {"x", "api"},   {"github"},   {"access"},  {"secret", "access"}, {"db"},
    {"client"},   {"refresh"},  {"personal", "access"},       {"openai", "api"},                 {"id"},
    {"auth"},     {"ssh"},      {"deploy"},     {"x", "csrf"}, {"hf"},      {"npm"},               {"slack"},
    {"bot"},      {"storage"},  {"subscription"},             {"gemini", "api"},                 {"speech"},
    {"next"},     {"page"},     {"next", "page"}, {"continuation"},         {"hot"},               {"mon"},
};
const std::vector<std::string> kLastWords = {"key", "token", "password", "secret"};

// The designed exceptions among the names: a listing's page marks and plain words that end in "key",
// in any spelling. Their values stay.
bool is_page_mark(const std::vector<std::string>& first, const std::string& last) {
  static const std::set<std::vector<std::string>> marks = {{"next"}, {"page"}, {"next", "page"}, {"continuation"}};
  return last == "token" && marks.contains(first);
}
bool is_plain_word(const std::vector<std::string>& first, const std::string& last) {
  return last == "key" && (first == std::vector<std::string>{"hot"} || first == std::vector<std::string>{"mon"});
}

std::string upper(std::string word) {
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}
std::string capital(std::string word) {
  word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

// Every spelling of a name: one word ("githubtoken", "GITHUBTOKEN"), separated ("x_api_key",
// "x-api-key", "X_API_KEY"), camel case ("xApiKey", "XApiKey") and capitals run into the last word
// ("APIkey", "IDtoken", "ACCESStoken").
std::set<std::string> spellings(std::vector<std::string> words) {
  auto join = [&](std::string_view separator, auto&& first_word, auto&& other_word, auto&& last_word) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) out += separator;
      out += i + 1 == words.size() ? last_word(words[i], i) : i == 0 ? first_word(words[i]) : other_word(words[i]);
    }
    return out;
  };
  auto same = [](const std::string& w) { return w; };
  auto last_same = [](const std::string& w, std::size_t) { return w; };
  auto last_upper = [](const std::string& w, std::size_t) { return upper(w); };
  auto last_capital = [](const std::string& w, std::size_t i) { return i == 0 ? w : capital(w); };
  auto last_capital_always = [](const std::string& w, std::size_t) { return capital(w); };
  return {
      join("", same, same, last_same),
      join("", upper, upper, last_upper),
      join("_", same, same, last_same),
      join("-", same, same, last_same),
      join("_", upper, upper, last_upper),
      join("", same, capital, last_capital),
      join("", capital, capital, last_capital_always),
      join("", upper, upper, last_same),
  };
}

struct Form {
  const char* name;
  std::function<std::string(const std::string& name, const std::string& value)> write;
  bool whole_value;  // the form holds a value of several words whole (quotes, an element)
};

const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"=", [](auto& n, auto& v) { return n + "=" + v; }, false},
      {": ", [](auto& n, auto& v) { return n + ": " + v; }, false},
      {":", [](auto& n, auto& v) { return n + ":" + v + " next"; }, false},
      {"JSON", [](auto& n, auto& v) { return R"({"mode":"fast",")" + n + R"(":")" + v + R"(","n":1})"; }, true},
      {"JSON in a JSON string", [](auto& n, auto& v) { return R"({"error":"{\")" + n + R"(\":\")" + v + R"(\"}"})"; }, true},
      {"query", [](auto& n, auto& v) { return "GET /v1/models?" + n + "=" + v + "&alt=sse"; }, false},
      {"header", [](auto& n, auto& v) { return "curl -H '" + n + ": " + v + "' -d x"; }, false},
      {"flag", [](auto& n, auto& v) { return "tool --" + n + " " + v + " --verbose"; }, false},
      {"flag=", [](auto& n, auto& v) { return "tool --" + n + "=" + v + " --verbose"; }, false},
      {"element", [](auto& n, auto& v) { return "<" + n + ">" + v + "</" + n + ">"; }, true},
      {"double quotes", [](auto& n, auto& v) { return n + "=\"" + v + "\" next"; }, true},
      {"single quotes", [](auto& n, auto& v) { return n + "='" + v + "' next"; }, true},
      {"quoted after :", [](auto& n, auto& v) { return n + ": \"" + v + "\" next"; }, true},
      {"spaces around =", [](auto& n, auto& v) { return n + " = " + v + " next"; }, false},
      {"spaces around = quoted", [](auto& n, auto& v) { return n + " = \"" + v + "\""; }, true},
      {"after a word naming a secret", [](auto& n, auto& v) { return "Invalid API key " + n + ": " + v; }, false},
      {"the listener's warning", [](auto& n, auto& v) { return "could not give the listener its " + n + ": " + v; }, false},
      {"the listener's other warning", [](auto& n, auto& v) { return "could not tell the listener there is no " + n + ": " + v; }, false},
  };
  return all;
}

const std::vector<std::string> kValues = {
    "Sunsh1ne001x",
    "admin",
    "two w0rds",
    "two words",
    "AIzaSyD4fGh7Jk2LmN9pQr5StUv8WxYz1Ab3Cd",
    "ghp_aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY3zA5",
    "sk-proj-Q1w2E3r4T5y6",
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSJ9.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
};

// A value of words without digits, which no rule of its own hides (as a vendor's key has, or a token
// of 32 letters and digits the name and value may make together).
bool is_plain_value(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// How much of the value a scrubbed line shows: the characters of the value's runs of letters and
// digits (three or more, and found nowhere else in the line or in a marker) that the line holds.
std::size_t shown(const std::string& scrubbed, const std::string& line, const std::string& value) {
  std::string around = line;
  around.replace(around.find(value), value.size(), " <secret> <user> <email> ");
  std::size_t count = 0;
  for (std::size_t i = 0; i < value.size();) {
    std::size_t end = i;
    while (end < value.size() && std::isalnum(static_cast<unsigned char>(value[end]))) ++end;
    std::string run = value.substr(i, end - i);
    if (run.size() >= 3 && around.find(run) == std::string::npos && scrubbed.find(run) != std::string::npos) count += run.size();
    i = std::max(end, i + 1);
  }
  return count;
}

// The program's own warnings about the listener's key keep a word of prose after "its key:" and
// "no key:": it is their error text.
bool is_listeners_warning(const Form& form, const std::string& name, const std::string& value) {
  std::string first_word = value.substr(0, value.find(' '));
  return std::string_view(form.name).starts_with("the listener's") && name == "key" &&
         std::all_of(first_word.begin(), first_word.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// One input of the corpus: a spelling of a name written in a form with a value.
struct Input {
  const Form& form;
  const std::string& name;
  const std::string& value;
  std::string line;
  bool designed;  // the name is a page mark or a plain word
};

void for_each_input(const std::function<void(const Input&)>& check) {
  for (const auto& first : kFirstWords) {
    for (const auto& last : kLastWords) {
      std::vector<std::string> words = first;
      words.push_back(last);
      bool designed = is_page_mark(first, last) || is_plain_word(first, last);
      for (const auto& name : spellings(words)) {
        for (const auto& form : forms()) {
          for (const auto& value : kValues) check(Input{form, name, value, form.write(name, value), designed});
        }
      }
    }
  }
}

TEST(ScrubBeforeWordRule, NoValueShowsMoreThanUnderAnyEarlierScrubberButTheDesignedExceptions) {
  std::size_t inputs = 0, exceptions = 0;
  for_each_input([&](const Input& in) {
    ++inputs;
    std::string now = scrub(in.line);
    std::size_t shown_now = shown(now, in.line, in.value);
    if (shown_now == 0) return;
    for (const auto& [earlier_name, earlier] : testing::earlier_scrubbers()) {
      std::string then = earlier(in.line);
      if (shown_now <= shown(then, in.line, in.value)) continue;
      ++exceptions;
      EXPECT_TRUE(in.designed || is_listeners_warning(in.form, in.name, in.value))
          << in.form.name << ": " << in.line << "\n  now:    " << now << "\n  " << earlier_name << ": " << then;
    }
  });
  EXPECT_GT(inputs, 100'000u);
  EXPECT_GT(exceptions, 0u) << "the exceptions are seen, so the comparison sees a value that shows";
}

// Every form of a secret's name hides its whole value (a value of several words where the form holds
// it whole), while the designed exceptions keep theirs.
TEST(ScrubBeforeWordRule, EveryFormHidesTheWholeValue) {
  for_each_input([](const Input& in) {
    std::string scrubbed = scrub(in.line);
    bool held_whole = in.form.whole_value || in.value.find(' ') == std::string::npos;
    if (in.designed) {
      if (held_whole && is_plain_value(in.value)) EXPECT_NE(scrubbed.find(in.value), std::string::npos) << in.line << "\n  " << scrubbed;
    } else if (is_listeners_warning(in.form, in.name, in.value)) {
      EXPECT_EQ(scrubbed, in.line);
    } else if (held_whole) {
      EXPECT_EQ(shown(scrubbed, in.line, in.value), 0u) << in.form.name << ": " << in.line << "\n  " << scrubbed;
    }
  });
}

// The runs of three characters of the value that the scrubbed line holds and the rest of the line
// (and the markers) does not.
std::set<std::string> runs_shown(const std::string& scrubbed, const std::string& line, const std::string& value) {
  std::string around = line;
  around.replace(around.find(value), value.size(), " <secret> <user> <email> \xE2\x80\xA6 ");
  std::set<std::string> shown_runs;
  for (std::size_t i = 0; i + 3 <= value.size(); ++i) {
    std::string run = value.substr(i, 3);
    if (around.find(run) == std::string::npos && scrubbed.find(run) != std::string::npos) shown_runs.insert(run);
  }
  return shown_runs;
}

// How many distinct runs of three characters of the value the scrubbed line shows.
std::size_t runs_of_three_shown(const std::string& scrubbed, const std::string& line, const std::string& value) {
  return runs_shown(scrubbed, line, value).size();
}

// The marks that end a token.
bool is_separator_mark(char c) { return std::string_view("\"'(),<>[]{}").find(c) != std::string_view::npos; }

const std::string kLettersAndDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The printable ASCII marks, "=" and ":" among them.
std::string printable_marks() {
  std::string marks;
  for (char c = '!'; c <= '~'; ++c)
    if (!std::isalnum(static_cast<unsigned char>(c))) marks += c;
  return marks;
}

// A value of 4 to 23 letters, digits and `marks`, one in 2 to 7 of them a mark, and one of the marks
// that end a parameter, an address's parts or a name's value ("=", ":", "@", "&", ";", "#", "?", "/",
// "%") put in somewhere half of the time.
std::string generated_value(std::mt19937& random, const std::string& marks) {
  std::string value(4 + random() % 20, 'x');
  unsigned share = 2 + random() % 6;
  for (char& c : value) c = random() % share == 0 ? marks[random() % marks.size()] : kLettersAndDigits[random() % kLettersAndDigits.size()];
  const std::string_view enders = "=:@&;#?/%";
  if (random() % 2 == 0) value[random() % value.size()] = enders[random() % enders.size()];
  return value;
}

// Generated passwords holding every printable mark a token can hold ("=" and ":" too), none of them
// beginning with "-" (a flag after a flag is a flag) or ":" (after a name's ":", a scope: "lib::key")
// or ending in "\" (a quote's escape in JSON text).
std::vector<std::string> generated_passwords(std::size_t count) {
  std::string marks;
  for (char c : printable_marks())
    if (!is_separator_mark(c)) marks += c;
  std::mt19937 random(89);
  std::vector<std::string> out = {"Tr0ub&dor@x", "ab12;cd34@host", "ab;cd", "p%40ss#w0rd/x1", "Ab1;:Cd2&Ef3=Gh4@Ij5", "Xy7&:&Qz=Rw@Tv"};
  while (out.size() < count) {
    std::string value = generated_value(random, marks);
    if (value.front() == '-' || value.front() == ':' || value.back() == '\\') continue;
    out.push_back(value);
  }
  return out;
}

// Values holding the marks that end a query's parameter, an address's authority or its path, in the
// forms a log writes them, and vendors' keys in an address's path: no run of three characters of a
// value is sent, where the scrubber before the word rule sent parts of them.
TEST(ScrubBeforeWordRule, AValueHoldingAddressMarksGoesWhole) {
  using Write = std::function<std::string(const std::string& name, const std::string& value)>;
  const std::vector<std::pair<const char*, Write>> value_forms = {
      {"=", [](auto& n, auto& v) { return "config " + n + "=" + v + " loaded"; }},
      {":", [](auto& n, auto& v) { return n + ":" + v + " next"; }},
      {": ", [](auto& n, auto& v) { return n + ": " + v; }},
      {"JSON", [](auto& n, auto& v) { return R"({"mode":"fast",")" + n + R"(":")" + v + R"(","n":1})"; }},
      {"flag", [](auto& n, auto& v) { return "tool --" + n + " " + v + " --verbose"; }},
      {"environment", [](auto& n, auto& v) { return "HOME=/home/ann\n" + n + "=" + v + "\nPATH=/usr/bin"; }},
      {"query in a request line", [](auto& n, auto& v) { return "GET /v1/models?" + n + "=" + v + "&alt=sse HTTP/1.1"; }},
      {"query in an address", [](auto& n, auto& v) { return "POST https://api.example.com/v1/x?" + n + "=" + v + "&alt=sse"; }},
      {"address's password", [](auto&, auto& v) { return "connect https://ann:" + v + "@db.example.com:5432/app failed"; }},
      {"parameter after a value", [](auto& n, auto& v) { return "error=invalid_client&" + n + "=" + v + "&alt=sse"; }},
      {"fragment after a port", [](auto& n, auto& v) { return "redirect https://app.example.com:8443/cb#" + n + "=" + v + " done"; }},
  };
  const std::vector<std::pair<const char*, Write>> key_forms = {
      {"address's path", [](auto&, auto& v) { return "GET https://api.example.com/v1/keys/" + v + "/usage 404"; }},
      {"request line's path", [](auto&, auto& v) { return "GET /v1/keys/" + v + "/usage HTTP/1.1"; }},
      {"address's end", [](auto&, auto& v) { return "DELETE https://api.example.com/v1/keys/" + v; }},
  };
  const std::vector<std::string> names = {"password", "api_key", "DB_PASSWORD", "token", "clientSecret", "X-Api-Key"};
  std::vector<std::string> keys(kValues.begin() + 4, kValues.end());
  keys.push_back("sk-ant-api03-Qw8rTy2uIo4pAs6dFg8hJk0lZx2cVb4nM6qW8eR0tY2uI4oP6aS8dF0gH2jK4lZ6x");
  const std::vector<std::string> passwords = generated_passwords(300);
  std::size_t inputs = 0, shown_before = 0;
  auto check = [&](const char* form, const Write& write, const std::string& name, const std::string& value) {
    std::string line = write(name, value);
    ++inputs;
    if (runs_of_three_shown(before::scrub(line), line, value) > 0) ++shown_before;
    EXPECT_EQ(runs_of_three_shown(scrub(line), line, value), 0u) << form << ": " << line << "\n  " << scrub(line);
  };
  for (const auto& name : names) {
    for (const auto& [form, write] : value_forms)
      for (const auto& value : passwords) check(form, write, name, value);
    for (const auto& [form, write] : key_forms)
      for (const auto& key : keys) check(form, write, name, key);
  }
  EXPECT_GT(inputs, 15'000u);
  EXPECT_GT(shown_before, inputs / 10) << "the corpus holds the values the scrubber before sent in part";
}

// Whether the run holds a backslash that stands right before a quote in the value: such a backslash
// is kept as the quote's escape (JSON text inside a string), as it was since before values went whole.
bool holds_an_escape(const std::string& run, const std::string& value) {
  for (std::size_t at = value.find(run); at != std::string::npos; at = value.find(run, at + 1)) {
    for (std::size_t i = at; i < at + run.size(); ++i)
      if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\'')) return true;
  }
  return false;
}

// Values holding any printable mark (those that end a token too), in the forms of the earlier
// scrubbers' mends: a value after a name and a plain parameter after it, addresses with ports,
// fragments, queries and paths, a password in an address, and a user's folder name. No line shows a
// run of its value that an earlier scrubber hid, but a backslash kept as a quote's escape.
TEST(ScrubBeforeWordRule, ValuesOfEveryMarkShowNoMoreThanUnderAnyEarlierScrubber) {
  using Write = std::function<std::string(const std::string& name, const std::string& value)>;
  const std::vector<std::pair<const char*, Write>> value_forms = {
      {"=", [](auto& n, auto& v) { return "config " + n + "=" + v + " loaded"; }},
      {": ", [](auto& n, auto& v) { return n + ": " + v; }},
      {"JSON", [](auto& n, auto& v) { return R"({")" + n + R"(":")" + v + R"(","n":1})"; }},
      {"parameter after", [](auto& n, auto& v) { return n + "=" + v + "&alt=sse"; }},
      {"address after", [](auto& n, auto& v) { return n + "=" + v + "&next=https://app.example.com/x"; }},
      {"query in a request line", [](auto& n, auto& v) { return "GET /v1/models?" + n + "=" + v + "&alt=sse HTTP/1.1"; }},
      {"query after a port", [](auto& n, auto& v) { return "POST https://api.example.com:8443/v1/x?" + n + "=" + v + "&alt=sse done"; }},
      {"fragment after a port", [](auto& n, auto& v) { return "redirect https://app.example.com:8443/cb#" + n + "=" + v + " done"; }},
      {"fragment after a password", [](auto& n, auto& v) { return "open https://ann:pw@app.example.com/cb#" + n + "=" + v; }},
  };
  const std::vector<std::pair<const char*, Write>> bare_forms = {
      {"fragment", [](auto&, auto& v) { return "open https://app.example.com:8443/invite#" + v; }},
      {"path after a port", [](auto&, auto& v) { return "GET https://app.example.com:8080/u/" + v + "/x 200"; }},
      {"address's password", [](auto&, auto& v) { return "connect https://ann:" + v + "@db.example.com:5432/app failed"; }},
      {"address's password with digits first", [](auto&, auto& v) { return "connect postgres://ann:12" + v + "@db.example.com"; }},
      {"login", [](auto&, auto& v) { return "connect ann:" + v + "@localhost:8080 failed"; }},
  };
  const std::vector<std::pair<const char*, Write>> folder_forms = {
      {"/home/", [](auto&, auto& v) { return "installed codex at /home/" + v + "/.local/bin/codex"; }},
      {"/home/ at the end", [](auto&, auto& v) { return "could not lock folder /home/" + v; }},
      {"/Users/", [](auto&, auto& v) { return "could not remove /Users/" + v + "/x: busy"; }},
      {"C:\\Users\\", [](auto&, auto& v) { return R"(opened C:\Users\)" + v + R"(\AppData\x.log)"; }},
      {"quoted", [](auto&, auto& v) { return R"({"path":"/home/)" + v + R"(/x","n":1})"; }},
  };
  const std::vector<std::string> names = {"password", "api_key", "DB_PASSWORD", "access_token", "clientSecret"};
  const std::string marks = printable_marks();
  std::string folder_marks;
  for (char c : marks)
    if (c != '/' && c != '\\') folder_marks += c;
  std::mt19937 random(94);
  std::size_t inputs = 0, shown_earlier = 0;
  auto check = [&](const char* form, const std::string& line, const std::string& value) {
    if (line.find(value) == std::string::npos) return;
    ++inputs;
    std::string now = scrub(line);
    EXPECT_EQ(scrub(now), now) << line;
    std::set<std::string> shown_now = runs_shown(now, line, value);
    for (const auto& [earlier_name, earlier] : testing::earlier_scrubbers()) {
      std::string then = earlier(line);
      std::set<std::string> shown_then = runs_shown(then, line, value);
      if (shown_then.size() > shown_now.size()) ++shown_earlier;
      for (const auto& run : shown_now) {
        EXPECT_TRUE(shown_then.contains(run) || holds_an_escape(run, value))
            << form << ": " << line << "\n  shows " << run << "\n  now:    " << now << "\n  " << earlier_name << ": " << then;
      }
    }
  };
  for (int round = 0; round < 200; ++round) {
    for (const auto& name : names) {
      for (const auto& [form, write] : value_forms) {
        std::string value = generated_value(random, marks);
        check(form, write(name, value), value);
      }
    }
    for (const auto& [form, write] : bare_forms) {
      for (int i = 0; i < 5; ++i) {
        std::string value = generated_value(random, marks);
        check(form, write("", value), value);
      }
    }
    for (const auto& [form, write] : folder_forms) {
      for (int i = 0; i < 5; ++i) {
        std::string value = generated_value(random, folder_marks);
        std::replace(value.begin(), value.end(), '/', '-');
        if (random() % 6 == 0) value[1 + random() % (value.size() - 1)] = ' ';
        check(form, write("", value), value);
      }
    }
  }
  for (const std::string& value : {"o'brien.k", "ann;lee", "smith,john"}) check("/home/", folder_forms[0].second("", value), value);
  EXPECT_GT(inputs, 15'000u);
  EXPECT_GT(shown_earlier, inputs / 10) << "the corpus holds values the earlier scrubbers sent in part";
}

}  // namespace
}  // namespace tolvenmarch::scrub
