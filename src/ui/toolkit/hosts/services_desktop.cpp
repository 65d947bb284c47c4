// Desktop implementations of the services: the folder picker here, the tray icon in
// tray_status_notifier.cpp.

#include <gtk/gtk.h>

#include "ui/toolkit/hosts/gtk_host.h"
#include "ui/toolkit/hosts/services.h"
#include "ui/toolkit/hosts/tray_status_notifier.h"
#include "ui/toolkit/widgets/window.h"

namespace ui {

namespace {

class GtkFolderPicker : public FolderPicker {
 public:
  void pickFolder(Window* owner,
                  const std::string& title,
                  const std::string& startFolder,
                  Done done) override {
    // Without a display, done runs at once, before pickFolder returns, with nothing chosen.
    if (!GtkHostFactory::initGtk()) {
      done(false, {});
      return;
    }
    GtkWindow* parent = nullptr;
    if (owner) {
      // The dialog gets a parent only when the owner is shown by a GtkHost.
      if (auto* host = dynamic_cast<GtkHost*>(owner->host()))
        parent = GTK_WINDOW(host->gtkWindow());
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    if (!startFolder.empty())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), startFolder.c_str());
    // The callback is stored on the dialog, which deletes it when the dialog goes away.
    g_object_set_data_full(G_OBJECT(dialog), "arden-done", new Done(std::move(done)),
                           [](gpointer p) { delete static_cast<Done*>(p); });
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), nullptr);
    gtk_widget_show(dialog);
  }

 private:
  static void onResponse(GtkDialog* dialog, gint response, gpointer) {
    std::string folder;
    // Any response other than Select, including closing the dialog, reports nothing chosen.
    bool chosen = response == GTK_RESPONSE_ACCEPT;
    if (chosen) {
      // Accepting without a local filename counts as not chosen.
      gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      if (f) {
        folder = f;
        g_free(f);
      } else {
        chosen = false;
      }
    }
    // The callback is copied first because destroying the dialog deletes the stored one; done then
    // runs after the dialog is gone.
    Done done = *static_cast<Done*>(g_object_get_data(G_OBJECT(dialog), "arden-done"));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (done)
      done(chosen, folder);
  }
};

}  // namespace

std::unique_ptr<TrayIcon> createDesktopTrayIcon() {
  return std::make_unique<StatusNotifierTray>();
}

std::unique_ptr<FolderPicker> createGtkFolderPicker() {
  return std::make_unique<GtkFolderPicker>();
}

}  // namespace ui
