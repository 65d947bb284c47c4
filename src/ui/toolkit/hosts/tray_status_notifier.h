#pragma once

// The desktop tray icon: a StatusNotifierItem of our own on the session bus, its menu exported as
// a com.canonical.dbusmenu object. Owning the item (rather than going through an indicator
// library) is what lets a click on the icon itself differ from the menu's first item. The item
// registers with the desktop's StatusNotifierWatcher whenever one appears on the bus, so a tray
// host started after the launcher still shows it. Balloons are desktop notifications.
//
// UI thread only. Bus calls are answered on the UI thread's main context; onCommand and
// onActivate run later as UI tasks, so they may remove or destroy the icon.

#include <memory>
#include <string>
#include <vector>

#include "ui/toolkit/hosts/services.h"

namespace ui {

class StatusNotifierTray : public TrayIcon {
 public:
  StatusNotifierTray();
  ~StatusNotifierTray() override;

  // False without a session bus or when the item cannot be exported; true once it is on the bus,
  // with or without a tray host to show it.
  bool create(const std::vector<std::string>& iconPictures, const std::string& tooltip) override;
  bool setMenu(const std::vector<TrayMenuItem>& items) override;
  bool showBalloon(const std::string& title,
                   const std::string& text,
                   const std::string& soundFile) override;
  void remove() override;
  bool hostPresent() const override { return hostPresent_; }

  // The well-known name the item owns while shown ("org.kde.StatusNotifierItem-PID-1").
  const std::string& busName() const { return busName_; }

  struct Bus;  // the bus objects; defined with the handlers

 private:
  friend struct Bus;
  void defer(bool activate, unsigned id);
  void setHostPresent(bool present);

  std::unique_ptr<Bus> bus_;
  std::string busName_;
  std::string title_;
  std::vector<TrayMenuItem> items_;
  unsigned revision_ = 1;
  bool hostPresent_ = false;
  // Expires with the icon, so a deferred callback that outlives it is dropped.
  std::shared_ptr<char> alive_;
};

}  // namespace ui
