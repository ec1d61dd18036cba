// The desktop's file dialogs on a real X server: GTK's own dialog (no desktop portal runs there),
// answered from the test on the GTK thread. Runs only where TOLVENMARCH_TEST_X11 is set, by the
// ctest entry that starts Xvfb, a session bus and openbox.
#include "platform/linux/file_dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/linux/gtk_test_loop.h"
#include "support/temp_dir.h"

namespace tolvenmarch::platform::linux {
namespace {

using namespace std::chrono_literals;

TEST(AnyCasePattern, MatchesTheExtensionInEveryLetterCase) {
  // GTK's glob patterns are case-sensitive, so each letter becomes a set of both cases; digits and
  // dots have one form and stay as they are.
  EXPECT_EQ(any_case_pattern("db"), "*.[dD][bB]");
  EXPECT_EQ(any_case_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(any_case_pattern("m4a"), "*.[mM]4[aA]");
  EXPECT_EQ(any_case_pattern("a*[b]"), "*.[aA]\\*\\[[bB]\\]") << "pattern characters match themselves";
}

class X11FileDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the null dialogs pointer is not
    // used there.
    if (!std::getenv("TOLVENMARCH_TEST_X11") || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs the X11 test run (TOLVENMARCH_TEST_X11)";
    gtk = gtk_thread();
    // The window lookup answers null for each name, so the "main" in the requests below finds no
    // window here.
    dialogs = std::make_unique<FileDialogs>(gtk, [](const std::string&) { return nullptr; });
  }

  // Waits until the dialog titled `title` shows, then runs `act` on it on the GTK thread.
  bool act_on_dialog(const std::string& title, const std::function<void(GtkWidget*)>& act) {
    // Polls because the dialog opens asynchronously on the GTK thread: 200 rounds with 50 ms
    // pauses allow about 10 seconds before the answer is false.
    for (int round = 0; round < 200; ++round) {
      bool found = false;
      // GTK widgets may be touched only on the GTK thread, so both the search and `act` run there
      // while the test waits for at most 2 seconds.
      run_on_gtk(gtk, [&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item && !found; item = item->next) {
          auto* window = GTK_WIDGET(item->data);
          if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(window) &&
              title == gtk_window_get_title(GTK_WINDOW(window))) {
            act(window);
            found = true;
          }
        }
        // Frees just the list; the windows in it still belong to GTK.
        g_list_free(windows);
      }, 2s);
      if (found) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  GtkThread gtk;
  std::unique_ptr<FileDialogs> dialogs;
  // A promise can be fulfilled once, so a dialog that answered twice would throw. Each test gets a
  // fresh fixture and with it a fresh promise.
  std::promise<std::optional<std::filesystem::path>> answer;
  FileChoice done = [this](std::optional<std::filesystem::path> chosen) { answer.set_value(std::move(chosen)); };
};

TEST_F(X11FileDialogs, OpenDialogShowsTheFilterAndACancelAnswersNothing) {
  dialogs->choose_open_file({"Khôi phục dữ liệu Tolvenmarch", {"Bản sao lưu Tolvenmarch", {"db"}}, "main"}, done);
  std::string filter_name;
  ASSERT_TRUE(act_on_dialog("Khôi phục dữ liệu Tolvenmarch", [&](GtkWidget* dialog) {
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    // The name is copied into a std::string here, while the dialog that owns the filter is still
    // open.
    if (filters) filter_name = gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data));
    g_slist_free(filters);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  }));
  EXPECT_EQ(filter_name, "Bản sao lưu Tolvenmarch");
  auto future = answer.get_future();
  // The bounded wait turns a lost callback into a failed test instead of a hang.
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  // A cancel still calls back, with an empty optional, so the caller learns that the dialog has
  // closed.
  EXPECT_FALSE(future.get());
}

TEST_F(X11FileDialogs, SaveDialogProposesTheNameAndAnswersThePath) {
  test::TempDir folder;
  dialogs->choose_save_file(
      {"Sao lưu dữ liệu Tolvenmarch", {"Bản sao lưu Tolvenmarch", {"db"}}, "tolvenmarch-2025-02-01.db", "main"}, done);
  std::string proposed;
  ASSERT_TRUE(act_on_dialog("Sao lưu dữ liệu Tolvenmarch", [&](GtkWidget* dialog) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK hands over a newly allocated string or null, so it is copied and then freed.
    if (gchar* name = gtk_file_chooser_get_current_name(chooser)) {
      proposed = name;
      g_free(name);
    }
    gtk_file_chooser_set_current_folder(chooser, folder.path().c_str());
  }));
  // The folder changes in the background: accept once the dialog is there.
  bool accepted = false;
  // Up to 100 tries, each after a 50 ms pause. Accepting before the folder change has taken effect
  // would save to the folder shown earlier and give a different path.
  for (int round = 0; round < 100 && !accepted; ++round) {
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(act_on_dialog("Sao lưu dữ liệu Tolvenmarch", [&](GtkWidget* dialog) {
      gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
      // The folder can be null while none is set. The flag is written on the GTK thread and read
      // by the loop after act_on_dialog has returned.
      accepted = current && folder.path() == current;
      g_free(current);
      if (accepted) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }));
  }
  ASSERT_TRUE(accepted);
  EXPECT_EQ(proposed, "tolvenmarch-2025-02-01.db");
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto chosen = future.get();
  ASSERT_TRUE(chosen);
  // The answer joins the folder chosen in the dialog with the proposed name, which the test left
  // unedited.
  EXPECT_EQ(*chosen, folder.path() / "tolvenmarch-2025-02-01.db");
}

}  // namespace
}  // namespace tolvenmarch::platform::linux
