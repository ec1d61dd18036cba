/*
 * Pins the provider table and the TypeScript text made from it. The first tests walk kProviders
 * and check its order, the lookups and the names derived from a provider's name; the others
 * compare providers_typescript() with the committed copy and search it for expected pieces. A
 * change to a row therefore has to be carried into that copy, and a new or moved row into the
 * expected strings here as well.
 */
#include "provider/providers.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/generated_file.h"

namespace tolvenmarch::provider {
namespace {

TEST(ProviderTable, HoldsTheSevenProvidersInFallbackOrder) {
  std::string order;
  for (const ProviderInfo& info : kProviders) order += std::string(info.name) + " ";
  EXPECT_EQ(order, "claude codex cloud anthropic openai gemini openrouter ");
}

TEST(ProviderTable, HttpProvidersHaveTheirKindAndASecretNamedAfterThem) {
  for (const ProviderInfo& info : kProviders) {
    if (info.api_kind) {
      EXPECT_EQ(api_kind_name(*info.api_kind), info.name);
      // Compares addresses, not contents: the lookup by kind has to return the table's own row.
      EXPECT_EQ(&provider_info(*info.api_kind), &info);
      // For the row "openai" this gives "openai-api-key".
      EXPECT_EQ(info.secret_name, std::string(info.name) + "-api-key");
    } else {
      EXPECT_TRUE(info.secret_name.empty()) << info.name;
    }
    // claude is exempt from the naming rule; codex, for example, must have "codexModel".
    if (info.name != "claude") {
      EXPECT_EQ(info.model_setting_key, std::string(info.name) + "Model");
    }
  }
  // Names match exactly, so a capital letter is enough to find no row.
  EXPECT_EQ(find_provider("Claude"), nullptr);
  EXPECT_EQ(find_provider(""), nullptr);
}

std::filesystem::path committed_file() {
  return std::filesystem::path(TEST_SOURCE_DIR) / "ui" / "src" / "generated" / "providers.ts";
}

// The pages read the same table. Set TOLVENMARCH_REGENERATE=1 to rewrite the committed file.
TEST(ProvidersTypescript, CommittedFileMatchesTheTable) { test::expect_committed_file(committed_file(), providers_typescript()); }

TEST(ProvidersTypescript, CarriesEveryRowOfTheTable) {
  const std::string ts = providers_typescript();
  EXPECT_NE(ts.find(R"(export const PROVIDERS: readonly ProviderName[] = ["claude", "codex", "cloud", "anthropic", "openai", "gemini", "openrouter"];)"),
            std::string::npos);
  EXPECT_NE(ts.find(R"(export const API_KEY_PROVIDERS: readonly ApiKeyProvider[] = ["anthropic", "openai", "gemini", "openrouter"];)"),
            std::string::npos);
  for (const ProviderInfo& info : kProviders) {
    EXPECT_NE(ts.find("  " + std::string(info.name) + ": {\n    label: \"" + std::string(info.label) + "\""),
              std::string::npos)
        << info.name;
    EXPECT_NE(ts.find("defaultModel: \"" + std::string(info.default_model) + "\""), std::string::npos) << info.name;
  }
  // The cloud row has a null badge color, and its letter must appear as the character itself.
  EXPECT_NE(ts.find("cloud: {\n    label: \"Tolvenmarch\",\n    shortName: \"Tolvenmarch\",\n    badgeLetter: \"\u3042\",\n"
                    "    badgeColor: null,"),
            std::string::npos);
}

}  // namespace
}  // namespace tolvenmarch::provider
