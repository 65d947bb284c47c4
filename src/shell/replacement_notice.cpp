/*
 * Tells the player that the replacement process could not start the new launcher. The message
 * names the program, the reason and the current directory. It goes to stderr first, and then into
 * a modal GTK dialog when a display can be opened.
 */
#include "shell/replacement_notice.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

namespace arden {
namespace {

// The window title the dialog carries, so a player (and a test) can tell where it comes from.
constexpr const char* kNoticeTitle = "Ardenvale launcher update";

}  // namespace

std::string startFailedText(const std::string& program, const std::string& reason) {
  std::string folder;
  char buffer[4096];
  // When getcwd fails, the folder stays empty and the text still ends with "Please start it again
  // from".
  if (::getcwd(buffer, sizeof buffer))
    folder = buffer;
  return "The launcher was updated, but the new launcher could not be started (" + program + ": " +
         reason + "). Please start it again from " + folder + ".";
}

void tellPlayerStartFailed(const std::string& program, const std::string& reason) {
  const std::string text = startFailedText(program, reason);
  std::fprintf(stderr, "launcher: %s\n", text.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "launcher: no display to show this on\n");
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kNoticeTitle);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Blocks until the player closes the dialog. Pumping the pending events after the destroy lets
  // the window disappear before the caller goes on.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending())
    gtk_main_iteration();
}

}  // namespace arden
