/*
 * Checks that error_field reads a string out of a JSON body's error object and gives nothing for
 * other shapes.
 */
#include "http/error_body.h"

#include <gtest/gtest.h>

namespace tolvenmarch::http {
namespace {

TEST(ErrorBody, ReadsAStringFieldOfTheErrorObject) {
  struct Case {
    const char* body;
    const char* field;
    std::optional<std::string> expected;
  };
  // An empty string is a value and differs from nothing, which covers unparsable text, a number,
  // or a flat error.
  for (const auto& c : {
           Case{"not json", "type", std::nullopt},
           Case{R"({"error":{"type":5}})", "type", std::nullopt},
           Case{R"({"error":{"type":""}})", "type", ""},
           Case{R"({"error":{"type":"daily_limit","message":"later"}})", "message", "later"},
           Case{R"({"error":"flat"})", "message", std::nullopt},
           Case{R"(["error"])", "type", std::nullopt},
       }) {
    EXPECT_EQ(error_field(c.body, c.field), c.expected) << c.body << " " << c.field;
  }
}

}  // namespace
}  // namespace tolvenmarch::http
