#pragma once

// Desktop services the windows use: the tray icon with its menu and balloons, and the folder
// picker. Each has a real implementation on the desktop (a StatusNotifierItem tray of our own,
// balloons as desktop notifications, GTK's folder chooser) and a
// recording one for tests. The real ones do nothing, without error, where the desktop lacks the
// facility. UI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class Window;

struct TrayMenuItem {
  unsigned id = 0;
  std::string text;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Shows the icon, given as pictures (PNG bytes) of each size it comes in; false where there is
  // no tray (nothing is shown then).
  virtual bool create(const std::vector<std::string>& iconPictures, const std::string& tooltip) = 0;
  // Replaces the menu; a chosen item calls onCommand with its id.
  virtual bool setMenu(const std::vector<TrayMenuItem>& items) = 0;
  // A desktop notification; a sound file (an absolute path, or empty for the desktop's own
  // sound) is what the desktop plays with it. False when none can be shown.
  virtual bool showBalloon(const std::string& title,
                           const std::string& text,
                           const std::string& soundFile) = 0;
  virtual void remove() = 0;
  // True while the desktop has a tray host (a StatusNotifierWatcher) that can show the icon.
  // Without one a hidden window could not be brought back, so callers minimise instead.
  virtual bool hostPresent() const = 0;

  std::function<void(unsigned id)> onCommand;
  // The tray host appeared (true) or went away (false); runs as a UI task.
  std::function<void(bool present)> onHostChange;
  // Primary activation of the icon (the double click of other desktops).
  std::function<void()> onActivate;
};

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  using Done = std::function<void(bool chosen, const std::string& folder)>;
  // Asks for a folder without blocking the UI thread; done runs on the UI thread.
  virtual void pickFolder(Window* owner,
                          const std::string& title,
                          const std::string& startFolder,
                          Done done) = 0;
};

// The implementations windows get; tests install recording ones.
class Services {
 public:
  static std::unique_ptr<TrayIcon> createTrayIcon();
  static FolderPicker& folderPicker();
  static void setTrayFactory(std::function<std::unique_ptr<TrayIcon>()> factory);
  static void setFolderPicker(FolderPicker* picker);  // nullptr: the desktop's
};

std::unique_ptr<TrayIcon> createDesktopTrayIcon();
std::unique_ptr<FolderPicker> createGtkFolderPicker();
// True when a session message bus is reachable (tray and notifications need one).
bool sessionBusAvailable();

class RecordingTrayIcon : public TrayIcon {
 public:
  struct Log {
    bool created = false;
    bool removed = false;
    std::vector<std::string> icon;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    std::vector<std::string> balloons;  // "title|text|silent"
    bool hostPresent = true;
  };
  explicit RecordingTrayIcon(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  bool create(const std::vector<std::string>& iconPictures, const std::string& tooltip) override;
  bool setMenu(const std::vector<TrayMenuItem>& items) override;
  bool showBalloon(const std::string& title,
                   const std::string& text,
                   const std::string& soundFile) override;
  void remove() override { log_->removed = true; }
  bool hostPresent() const override { return log_->hostPresent; }
  // What a user does with the icon.
  void choose(unsigned id);
  void activate();

 private:
  std::shared_ptr<Log> log_;
};

class RecordingFolderPicker : public FolderPicker {
 public:
  void pickFolder(Window* owner,
                  const std::string& title,
                  const std::string& startFolder,
                  Done done) override;
  // Answers the oldest open request (through the UI task queue, like the real dialog).
  bool answer(bool chosen, const std::string& folder);
  std::vector<std::string> requests;  // "title|startFolder"

 private:
  std::vector<Done> pending_;
};

}  // namespace ui
