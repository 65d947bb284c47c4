/*
 * Chooses which tray icon and folder picker the windows get. A factory or picker installed by
 * tests wins over the desktop's. The recording versions only log calls and replay what a user
 * does. The overrides live in function-local statics, built on first use.
 */
#include "ui/toolkit/hosts/services.h"

#include <gio/gio.h>

#include "ui/toolkit/hosts/ui_task.h"

namespace ui {

namespace {

std::function<std::unique_ptr<TrayIcon>()>& trayFactory() {
  static std::function<std::unique_ptr<TrayIcon>()> f;
  return f;
}

FolderPicker*& pickerOverride() {
  static FolderPicker* p = nullptr;
  return p;
}

}  // namespace

bool sessionBusAvailable() {
  // Without a bus address there is nothing to connect to, so no connection is attempted.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address)
    return false;
  g_free(address);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus)
    return false;
  // Only reachability matters, so the reference to the connection is dropped at once.
  g_object_unref(bus);
  return true;
}

std::unique_ptr<TrayIcon> Services::createTrayIcon() {
  if (trayFactory())
    return trayFactory()();
  return createDesktopTrayIcon();
}

FolderPicker& Services::folderPicker() {
  if (pickerOverride())
    return *pickerOverride();
  // The desktop picker is made on the first call without an override and kept for the life of the
  // process.
  static std::unique_ptr<FolderPicker> desktop = createGtkFolderPicker();
  return *desktop;
}

void Services::setTrayFactory(std::function<std::unique_ptr<TrayIcon>()> factory) {
  trayFactory() = std::move(factory);
}

void Services::setFolderPicker(FolderPicker* picker) {
  pickerOverride() = picker;
}

bool RecordingTrayIcon::create(const std::vector<std::string>& iconPictures,
                               const std::string& tooltip) {
  log_->created = true;
  log_->icon = iconPictures;
  log_->tooltip = tooltip;
  return true;
}

bool RecordingTrayIcon::setMenu(const std::vector<TrayMenuItem>& items) {
  log_->menu = items;
  return true;
}

bool RecordingTrayIcon::showBalloon(const std::string& title,
                                    const std::string& text,
                                    const std::string& soundFile) {
  // An empty sound file is logged as the word sound.
  log_->balloons.push_back(title + "|" + text + "|" + (soundFile.empty() ? "sound" : soundFile));
  return true;
}

void RecordingTrayIcon::choose(unsigned id) {
  // An id not in the last menu set is ignored, as is any choice while onCommand is unset.
  for (const TrayMenuItem& item : log_->menu) {
    if (item.id == id && onCommand) {
      onCommand(id);
      return;
    }
  }
}

void RecordingTrayIcon::activate() {
  if (onActivate)
    onActivate();
}

void RecordingFolderPicker::pickFolder(Window*,
                                       const std::string& title,
                                       const std::string& startFolder,
                                       Done done) {
  requests.push_back(title + "|" + startFolder);
  pending_.push_back(std::move(done));
}

bool RecordingFolderPicker::answer(bool chosen, const std::string& folder) {
  if (pending_.empty())
    return false;
  Done done = std::move(pending_.front());
  pending_.erase(pending_.begin());
  // Requests are answered oldest first; done runs later as a UI task, not inside answer.
  postUiTask([done, chosen, folder] { done(chosen, folder); });
  return true;
}

}  // namespace ui
