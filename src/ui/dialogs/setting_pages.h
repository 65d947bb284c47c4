#pragma once

// The three sections of the settings window. Each is a list element built from its own layout;
// it finds its controls once and reacts to them. UI thread only; the page list owns the pages.

#include <string>

#include "context/settings.h"
#include "ui/toolkit/widgets/list_box.h"

namespace ui {
class Control;
class Label;
class Option;
class RichEdit;
}  // namespace ui

namespace arden {

class LauncherContext;
class SettingForm;

// The download speed an edit commits: 100 when empty, else the number clamped to 100..10240.
int committedSpeed(const std::string& text);
// The text an edit keeps while typing: digits only, never above 10240.
std::string typedSpeed(const std::string& text);

namespace SettingComponents {

// Whether the workflow leaves the game folder and updates alone now.
bool gameWorkIdle(LauncherContext& context);
bool gameDownloadRunning(LauncherContext& context);

class TabPage : public ui::ListContainerElement {
 public:
  virtual void init(const std::string& name, SettingForm* window);
  virtual void detach() { window_ = nullptr; }
  virtual void refresh() {}
  virtual void onListScrolled() {}

 protected:
  ui::Control* find(const char* name) const;
  SettingForm* window_ = nullptr;
};

class TabPageNormal : public TabPage {
 public:
  void init(const std::string& name, SettingForm* window) override;
  void detach() override;
  // The close choice names the tray only while the desktop has a tray host to hide into.
  void refresh() override;

 private:
  struct SpeedRow {
    ui::Option* noLimit = nullptr;
    ui::Option* limit = nullptr;
    ui::RichEdit* edit = nullptr;
    bool UserSettings::*limitFlag = nullptr;
    int32_t UserSettings::*speed = nullptr;
  };
  void bindChoice(const char* on, const char* off, bool UserSettings::*flag);
  void bindSpeedRow(SpeedRow& row);
  SpeedRow download_;
  SpeedRow preDownload_;
};

class TabPageResource : public TabPage {
 public:
  void init(const std::string& name, SettingForm* window) override;
  void detach() override;
  void refresh() override;

 private:
  void findGame();
  void repair();
  ui::Label* path_ = nullptr;
  ui::Control* find_ = nullptr;
  ui::Control* repair_ = nullptr;
};

class TabPageVersion : public TabPage {
 public:
  void init(const std::string& name, SettingForm* window) override;
  void detach() override;
  void refresh() override;

 private:
  void updateLauncher();
  void updateGame();
  ui::Label* launcherVersion_ = nullptr;
  ui::Label* gameVersion_ = nullptr;
  ui::Control* launcherUpdate_ = nullptr;
  ui::Control* gameUpdate_ = nullptr;
};

}  // namespace SettingComponents
}  // namespace arden
