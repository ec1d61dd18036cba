/*
 * Shows a native file chooser and reports the chosen path through a callback. The two public
 * methods only post a job and return; the job calls show, which builds the chooser and ties a
 * heap-allocated Shown to its response signal. on_response later takes that object back, closes
 * the dialog and calls done with a path, or with nothing after a cancel.
 */
#include "platform/linux/file_dialogs.h"

#include <gtk/gtk.h>

#include <cctype>

namespace tolvenmarch::platform::linux {

namespace {

// One dialog on screen: the chooser and whom to answer. Freed with the answer.
struct Shown {
  // The reference returned by gtk_file_chooser_native_new, held until on_response releases it.
  GtkFileChooserNative* chooser = nullptr;
  FileChoice done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes over the object that show() allocated, so it is freed on return; the handler must run
  // only once for each dialog.
  std::unique_ptr<Shown> shown(static_cast<Shown*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Null for an item without a local path.
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(file);
      g_free(file);
    }
  }
  // Destroying the dialog does not drop our reference, so the unref must follow. The path was read
  // beforehand, and done runs last, when the dialog is already gone.
  gtk_native_dialog_destroy(dialog);
  g_object_unref(shown->chooser);
  shown->done(std::move(chosen));
}

// The new filter has a floating reference, which gtk_file_chooser_add_filter takes over. With no
// extensions it has no rules and matches no file.
GtkFileFilter* make_filter(const FileFilter& wanted) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, wanted.name.c_str());
  for (const auto& extension : wanted.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
  return filter;
}

// GTK thread.
void show(GtkFileChooserAction action, const std::string& title, const FileFilter& filter,
          const std::string& default_name, GtkWindow* owner, FileChoice done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), owner, action, nullptr, nullptr);
  GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_add_filter(as_chooser, make_filter(filter));
  gtk_file_chooser_set_local_only(as_chooser, TRUE);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
    gtk_file_chooser_set_current_name(as_chooser, default_name.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), owner != nullptr);
  // From here on the signal handler owns this object.
  auto* shown = new Shown{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), shown);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

// "mp3" becomes "*.[mM][pP]3". Glob characters are escaped so that they stand for themselves.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    // isalpha is undefined for negative values, which a plain char can hold.
    auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(byte));
      pattern += static_cast<char>(std::toupper(byte));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '\\';
      pattern += c;
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void FileDialogs::choose_save_file(SaveDialog dialog, FileChoice done) {
  // The job carries its own copy of owner_, so it does not need this object to be alive when it
  // runs. The owner window is looked up inside the job because that must happen on the GTK thread.
  gtk_.post([owner = owner_, dialog = std::move(dialog), done = std::move(done)]() mutable {
    show(GTK_FILE_CHOOSER_ACTION_SAVE, dialog.title, dialog.filter, dialog.default_name,
         owner ? owner(dialog.owner) : nullptr,
         std::move(done));
  });
}

void FileDialogs::choose_open_file(OpenDialog dialog, FileChoice done) {
  gtk_.post([owner = owner_, dialog = std::move(dialog), done = std::move(done)]() mutable {
    show(GTK_FILE_CHOOSER_ACTION_OPEN, dialog.title, dialog.filter, {}, owner ? owner(dialog.owner) : nullptr,
         std::move(done));
  });
}

}  // namespace tolvenmarch::platform::linux
