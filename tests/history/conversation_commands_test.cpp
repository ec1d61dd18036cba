/*
 * Checks that the conversation command functions write each preference into the stored row and
 * hand on the database's own error text when a write fails.
 */
#include "history/conversation_commands.h"

#include <gtest/gtest.h>

#include "history/history_fixture.h"

namespace tolvenmarch::history {
namespace {

using test::HistoryTest;

TEST_F(HistoryTest, ConversationCommandsStoreThePreferences) {
  exec("INSERT INTO conversations (id, app, name, last_active) VALUES (3, 'other', 'A', 1)");
  ASSERT_TRUE(conversation_keigo_set(*history, 3, records::Keigo::formal));
  ASSERT_TRUE(conversation_target_set(*history, 3, records::TextLang::ja, records::TextLang::en));
  EXPECT_EQ(text("SELECT keigo || '|' || targets FROM conversations"), "formal|ja=en");
  // Without its table the next write must fail, which brings out the error path.
  exec("DROP TABLE conversations");
  auto failed = conversation_keigo_set(*history, 3, records::Keigo::casual);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such table: conversations");
}

}  // namespace
}  // namespace tolvenmarch::history
