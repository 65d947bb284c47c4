// Desktop implementations of the tray icon, balloons and folder picker.

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include "ui/toolkit/gtk_host.h"
#include "ui/toolkit/services.h"
#include "ui/toolkit/window.h"

namespace ui {

namespace {

// libayatana-appindicator, loaded at run time so a desktop without it still runs the launcher.
struct IndicatorApi {
  void* (*create)(const char* id, const char* icon, int category) = nullptr;
  void (*setStatus)(void* indicator, int status) = nullptr;
  void (*setMenu)(void* indicator, GtkMenu* menu) = nullptr;
  void (*setTitle)(void* indicator, const char* title) = nullptr;
  void (*setSecondaryTarget)(void* indicator, GtkWidget* item) = nullptr;
};

// Loaded once, on first use, and the library handle stays open. The result is nullptr when the
// library, or any of create, setStatus and setMenu, is missing; setTitle and setSecondaryTarget
// are optional.
const IndicatorApi* indicatorApi() {
  static const IndicatorApi* api = []() -> const IndicatorApi* {
    void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
      return nullptr;
    auto* a = new IndicatorApi;
    a->create =
        reinterpret_cast<void* (*)(const char*, const char*, int)>(dlsym(lib, "app_indicator_new"));
    a->setStatus = reinterpret_cast<void (*)(void*, int)>(dlsym(lib, "app_indicator_set_status"));
    a->setMenu = reinterpret_cast<void (*)(void*, GtkMenu*)>(dlsym(lib, "app_indicator_set_menu"));
    a->setTitle =
        reinterpret_cast<void (*)(void*, const char*)>(dlsym(lib, "app_indicator_set_title"));
    a->setSecondaryTarget = reinterpret_cast<void (*)(void*, GtkWidget*)>(
        dlsym(lib, "app_indicator_set_secondary_activate_target"));
    if (!a->create || !a->setStatus || !a->setMenu) {
      delete a;
      return nullptr;
    }
    return a;
  }();
  return api;
}

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusPassive = 0;
constexpr int kStatusActive = 1;

class DesktopTrayIcon : public TrayIcon {
 public:
  ~DesktopTrayIcon() override { remove(); }

  bool create(const std::string& iconPath, const std::string& tooltip) override {
    // A second create keeps the existing indicator and ignores the new icon and tooltip.
    if (indicator_)
      return true;
    const IndicatorApi* api = indicatorApi();
    // Without a session bus there is no tray host to talk to.
    if (!api || !GtkHostFactory::initGtk() || !sessionBusAvailable())
      return false;
    indicator_ = api->create("ardenvale-launcher", iconPath.c_str(), kCategoryApplicationStatus);
    if (!indicator_)
      return false;
    if (api->setTitle)
      api->setTitle(indicator_, tooltip.c_str());
    api->setStatus(indicator_, kStatusActive);
    return setMenu(items_);
  }

  bool setMenu(const std::vector<TrayMenuItem>& items) override {
    // Items are stored before the indicator check, so create can build the menu from them later.
    items_ = items;
    if (!indicator_)
      return false;
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* first = nullptr;
    for (const TrayMenuItem& item : items) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      // Each item carries its id as object data, and onItem reads it back.
      g_object_set_data(G_OBJECT(mi), "arden-id", GUINT_TO_POINTER(item.id));
      // The handler gets this tray icon as its user data.
      g_signal_connect(mi, "activate", G_CALLBACK(onItem), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
      if (!first)
        first = mi;
    }
    gtk_widget_show_all(menu);
    // Each call builds a fresh menu and hands it to the indicator in place of the previous one.
    indicatorApi()->setMenu(indicator_, GTK_MENU(menu));
    // The icon's primary activation runs the first item ("open").
    if (first && indicatorApi()->setSecondaryTarget)
      indicatorApi()->setSecondaryTarget(indicator_, first);
    return true;
  }

  bool showBalloon(const std::string& title, const std::string& text, bool silent) override {
    if (!sessionBusAvailable())
      return false;
    // libnotify is initialised on the first balloon shown.
    if (!notify_is_initted() && !notify_init("Ardenvale"))
      return false;
    NotifyNotification* n = notify_notification_new(title.c_str(), text.c_str(), nullptr);
    // suppress-sound is a notification hint that asks the server not to play a sound.
    if (silent)
      notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
    GError* err = nullptr;
    bool ok = notify_notification_show(n, &err);
    // The error detail is freed; only the boolean result is reported.
    if (err)
      g_error_free(err);
    g_object_unref(n);
    return ok;
  }

  void remove() override {
    if (!indicator_)
      return;
    // The status is set to passive before the reference is dropped, so the tray host hides the
    // icon.
    indicatorApi()->setStatus(indicator_, kStatusPassive);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }

 private:
  static void onItem(GtkMenuItem* mi, gpointer self) {
    auto* t = static_cast<DesktopTrayIcon*>(self);
    unsigned id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(mi), "arden-id"));
    if (t->onCommand)
      t->onCommand(id);
  }

  void* indicator_ = nullptr;
  std::vector<TrayMenuItem> items_;
};

class GtkFolderPicker : public FolderPicker {
 public:
  void pickFolder(Window* owner,
                  const std::string& title,
                  const std::string& startFolder,
                  Done done) override {
    // Without GTK, the callback runs at once with failure.
    if (!GtkHostFactory::initGtk()) {
      done(false, {});
      return;
    }
    GtkWindow* parent = nullptr;
    if (owner) {
      // Only an owner hosted by GtkHost becomes the dialog's parent; otherwise the dialog opens
      // unparented.
      if (auto* host = dynamic_cast<GtkHost*>(owner->host()))
        parent = GTK_WINDOW(host->gtkWindow());
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    if (!startFolder.empty())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), startFolder.c_str());
    // The callback moves to the heap and is tied to the dialog, which deletes it through the
    // destroy function when the data is dropped.
    g_object_set_data_full(G_OBJECT(dialog), "arden-done", new Done(std::move(done)),
                           [](gpointer p) { delete static_cast<Done*>(p); });
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), nullptr);
    // Returns at once; the result arrives later through onResponse.
    gtk_widget_show(dialog);
  }

 private:
  static void onResponse(GtkDialog* dialog, gint response, gpointer) {
    std::string folder;
    bool chosen = response == GTK_RESPONSE_ACCEPT;
    if (chosen) {
      gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      if (f) {
        folder = f;
        g_free(f);
      } else {
        // Accept with no filename counts as cancelled.
        chosen = false;
      }
    }
    // The callback is copied out first because destroying the dialog can free the stored one, so
    // done runs after the dialog is gone.
    Done done = *static_cast<Done*>(g_object_get_data(G_OBJECT(dialog), "arden-done"));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (done)
      done(chosen, folder);
  }
};

}  // namespace

// Each call returns a new tray icon that has no indicator until create succeeds.
std::unique_ptr<TrayIcon> createDesktopTrayIcon() {
  return std::make_unique<DesktopTrayIcon>();
}

std::unique_ptr<FolderPicker> createGtkFolderPicker() {
  return std::make_unique<GtkFolderPicker>();
}

}  // namespace ui
