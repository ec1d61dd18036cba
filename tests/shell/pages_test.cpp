/*
 * Checks what the pages are served from and what they start with: lookup of bundled files by path,
 * their MIME types, the content security policy, and the script that gives a page its label and
 * token. load_page yields either a body with its type or an error text, and most checks search the
 * resulting text for exact pieces. No shell or event loop is needed here.
 */
#include <gtest/gtest.h>

#include "shell/gtk/page_script.h"
#include "shell/pages.h"

namespace tolvenmarch::shell {
namespace {

TEST(Pages, ServesBundleFilesDecodedWithTheirTypes) {
  auto index = load_page("/index.html");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->mime, "text/html");
  EXPECT_NE(index->body.find("<html"), std::string::npos);
  // The root, a query and a fragment all name the same file.
  for (const char* path : {"/", "", "index.html", "/index.html?x=1", "/index.html#top"}) {
    auto same = load_page(path);
    ASSERT_TRUE(same) << path;
    EXPECT_EQ(same->body, index->body) << path;
  }
  auto script = load_page("/shell-check.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->mime, "text/javascript");
  // The script's text must be readable as it stands, which shows that the body comes back decoded.
  EXPECT_NE(script->body.find("__TOLVENMARCH__"), std::string::npos);
}

TEST(Pages, NothingOutsideTheBundle) {
  // A path has to match a bundled name exactly: another case, a shortened extension, a trailing
  // slash or a climb with `..` finds nothing. The error repeats the path as it was asked for.
  for (const char* path : {"/../etc/passwd", "/etc/passwd", "/index.htm", "/INDEX.HTML", "//index.html/..",
                           "/assets/", "/shell-check.js/"}) {
    auto page = load_page(path);
    ASSERT_FALSE(page) << path;
    EXPECT_EQ(page.error(), std::string("page not found: ") + path);
  }
}

TEST(Pages, MimeTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.html", "text/html"},     {"a.js", "text/javascript"}, {"a.css", "text/css"},
      {"a.svg", "image/svg+xml"},  {"a.woff2", "font/woff2"},   {"a.png", "image/png"},
      {"a.json", "application/json"}, {"a", "application/octet-stream"}, {"a.js.bak", "application/octet-stream"},
  };
  // Only the last extension counts, so `a.js.bak` is not a script; an unknown or absent extension
  // falls back to application/octet-stream.
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type(path), type) << path;
}

TEST(Pages, PolicyAllowsOnlyTheBundle) {
  const std::string policy(kContentSecurityPolicy);
  for (const char* rule : {"default-src 'self'", "script-src 'self'", "frame-src 'none'", "object-src 'none'",
                           "base-uri 'none'", "form-action 'none'"}) {
    EXPECT_NE(policy.find(rule), std::string::npos) << rule;
  }
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  // This looks at script-src alone; 'unsafe-inline' under another directive would not trip it.
  EXPECT_EQ(policy.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_EQ(page_address("index.html"), "tolvenmarch://app/index.html");
}

TEST(PageScript, LabelAndTokenAreDataNotCode) {
  const std::string hostile = "main\"; alert(1); \"\u2028</script>";
  const std::string script = gtk::page_script(hostile, "tok\"en");
  EXPECT_NE(script.find(R"(const label = "main\"; alert(1); \"\u2028</script>";)"), std::string::npos) << script;
  EXPECT_NE(script.find(R"(const token = "tok\"en";)"), std::string::npos);
  // Neither placeholder may be left in the script once the values are filled in.
  EXPECT_EQ(script.find("{label}"), std::string::npos);
  EXPECT_EQ(script.find("{token}"), std::string::npos);
  EXPECT_NE(script.find(std::string("\"") + gtk::kReceiveFunction + "\""), std::string::npos);
  // Only the top frame of our own scheme gets the bridge.
  EXPECT_NE(script.find(R"(if (window.top !== window || location.protocol !== "tolvenmarch:") return;)"),
            std::string::npos);
}

}  // namespace
}  // namespace tolvenmarch::shell
