/*
 * Checks the cache that stands between callers and a secret store, using the simulated store's
 * read counter to tell a remembered answer from a fresh one. The fixture's tests fill or break the
 * store directly, go through the cache, then compare both the answers and the count. The race test
 * uses a store that runs a callback inside its own lookup, so a change can land between the
 * store's answer and the moment the cache receives it.
 */
#include "settings/secrets.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/sim/secrets.h"

namespace tolvenmarch::secrets {
namespace {

class SecretCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::sim::Secrets> store = std::make_shared<platform::sim::Secrets>();
  SecretCache cache{store};
};

TEST_F(SecretCacheTest, EachSecretIsReadFromTheStoreOnce) {
  ASSERT_TRUE(store->write("anthropic-api-key", "sk-1"));
  EXPECT_EQ(cache.read("anthropic-api-key"), "sk-1");
  EXPECT_EQ(cache.read("anthropic-api-key"), "sk-1");
  EXPECT_EQ(cache.read("openai-api-key"), std::nullopt);
  EXPECT_EQ(cache.read("openai-api-key"), std::nullopt);
  // Still served from memory: a remembered absence counts as an answered lookup, and this third
  // request for the name leaves the count at 2.
  EXPECT_EQ(cache.lookup("openai-api-key").answered, true);
  EXPECT_EQ(store->reads(), 2) << "one read per name, a missing one included";
}

TEST_F(SecretCacheTest, WritesAndDeletesAreSeenAtOnceWithoutAskingTheStore) {
  ASSERT_TRUE(store->write("anthropic-api-key", "sk-old"));
  EXPECT_EQ(cache.read("anthropic-api-key"), "sk-old");
  ASSERT_TRUE(cache.write("anthropic-api-key", "sk-new"));
  EXPECT_EQ(cache.read("anthropic-api-key"), "sk-new");
  // The store keeps entries under "Tolvenmarch/" plus the name, so entries() needs the full key
  // while read and write take the short one.
  EXPECT_EQ(store->entries().at("Tolvenmarch/anthropic-api-key"), "sk-new");
  ASSERT_TRUE(cache.remove("anthropic-api-key"));
  EXPECT_EQ(cache.read("anthropic-api-key"), std::nullopt);
  EXPECT_EQ(store->entries().count("Tolvenmarch/anthropic-api-key"), 0u);
  ASSERT_TRUE(cache.write("gemini-api-key", ""));
  EXPECT_EQ(cache.read("gemini-api-key"), std::nullopt) << "an empty secret reads as none";
  // Only the read of sk-old reached the store; each later change left the cache an answer of its
  // own.
  EXPECT_EQ(store->reads(), 1);
}

TEST_F(SecretCacheTest, AReadTheStoreCouldNotAnswerIsAskedAgain) {
  ASSERT_TRUE(store->write("cloud-api-key", "token"));
  store->fail_reads(true);
  EXPECT_EQ(cache.read("cloud-api-key"), std::nullopt);
  EXPECT_FALSE(cache.lookup("cloud-api-key").answered);
  store->fail_reads(false);
  EXPECT_EQ(cache.read("cloud-api-key"), "token");
  // Failed lookups are counted too: the read and the lookup during the failure, then the read that
  // gets the token.
  EXPECT_EQ(store->reads(), 3);
}

TEST_F(SecretCacheTest, AfterAFailedChangeTheStoreIsAskedAgain) {
  ASSERT_TRUE(store->write("openai-api-key", "sk-1"));
  EXPECT_EQ(cache.read("openai-api-key"), "sk-1");
  store->fail_writes("store locked");
  EXPECT_EQ(cache.write("openai-api-key", "sk-2").error(), "store locked");
  EXPECT_EQ(cache.read("openai-api-key"), "sk-1");
  store->fail_removes("store locked");
  EXPECT_EQ(cache.remove("openai-api-key").error(), "store locked");
  EXPECT_EQ(cache.read("openai-api-key"), "sk-1");
  EXPECT_EQ(store->reads(), 3);
}

// A store whose read lets something else happen while it is under way.
class SlowStore final : public platform::Secrets {
 public:
  platform::SecretLookup lookup(std::string_view name) override {
    // The answer is taken before the callback runs, so a change made in the callback makes it out
    // of date before it is returned.
    auto answer = inner.lookup(name);
    // The exchange empties the callback before calling it, so it runs for one lookup only.
    if (during_read) std::exchange(during_read, nullptr)();
    return answer;
  }
  Result<void> write(std::string_view name, std::string_view text) override { return inner.write(name, text); }
  Result<void> remove(std::string_view name) override { return inner.remove(name); }

  platform::sim::Secrets inner;
  std::function<void()> during_read;
};

TEST(SecretCacheRace, AReadOvertakenByAChangeDoesNotKeepItsOldAnswer) {
  auto store = std::make_shared<SlowStore>();
  ASSERT_TRUE(store->write("anthropic-api-key", "sk-old"));
  SecretCache cache(store);
  // This write enters the cache on the thread that is still inside cache.read, so the cache must
  // not hold a plain mutex across the store's lookup.
  store->during_read = [&cache] { ASSERT_TRUE(cache.write("anthropic-api-key", "sk-new")); };
  EXPECT_EQ(cache.read("anthropic-api-key"), "sk-old") << "the read answers what the store said";
  EXPECT_EQ(cache.read("anthropic-api-key"), "sk-new");

  store->during_read = [&cache] { ASSERT_TRUE(cache.remove("openai-api-key")); };
  ASSERT_TRUE(store->write("openai-api-key", "sk-o"));
  EXPECT_EQ(cache.read("openai-api-key"), "sk-o");
  EXPECT_EQ(cache.read("openai-api-key"), std::nullopt);

  // A change that failed half-way leaves the store's content unknown: the read under way keeps nothing.
  ASSERT_TRUE(store->write("gemini-api-key", "g-1"));
  store->during_read = [&cache, &store] {
    store->inner.fail_writes("store locked");
    EXPECT_FALSE(cache.write("gemini-api-key", "g-2"));
    store->inner.fail_writes(std::nullopt);
    // Imitates a write that landed despite its error. Had the outer read kept g-1, the next read
    // would return it instead of g-2.
    store->inner.put_raw("Tolvenmarch/gemini-api-key", "g-2");
  };
  EXPECT_EQ(cache.read("gemini-api-key"), "g-1");
  EXPECT_EQ(cache.read("gemini-api-key"), "g-2");
}

TEST(SecretCacheMaking, NoStoreStaysNone) {
  EXPECT_EQ(cached(nullptr), nullptr);
  EXPECT_NE(cached(std::make_shared<platform::sim::Secrets>()), nullptr);
}

}  // namespace
}  // namespace tolvenmarch::secrets
