#include "ui/dialogs/setting_form.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/working_folders.h"
#include "context/launcher_context.h"
#include "context/settings.h"
#include "manifest/file_util.h"
#include "ui/dialogs/msg_box.h"
#include "ui/dialogs/setting_pages.h"
#include "ui/toolkit/layout/builder.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/list_box.h"

namespace arden {
namespace {

constexpr const char* kTabTextIds[3] = {"STRING_TAB_NORMAL", "STRING_TAB_RESOURCE",
                                        "STRING_TAB_VERSION"};

std::unique_ptr<SettingComponents::TabPage> makePage(int index) {
  switch (index) {
    case 0:
      return std::make_unique<SettingComponents::TabPageNormal>();
    case 1:
      return std::make_unique<SettingComponents::TabPageResource>();
    default:
      return std::make_unique<SettingComponents::TabPageVersion>();
  }
}

// Whether the settings file holds settings, written again when it does not; why it cannot be
// written otherwise. The context's save reports nothing, and "OK" must not close the window over
// settings that are lost at the next start.
bool settingsFileHolds(const UserSettings& settings, std::string* reason) {
  const std::string path = joinPath(saveFolder(), "EnvConfig.json");
  const std::string text = userSettingsText(settings);
  std::string stored;
  if (readWholeFile(path, stored) && stored == text)
    return true;
  createFolderChain(saveFolder());
  errno = 0;
  if (writeWholeFile(path, text))
    return true;
  const int error = errno;
  *reason = path + (error ? ": " + std::string(std::strerror(error)) : std::string());
  return false;
}

}  // namespace

SettingForm* SettingForm::show(ui::Window* owner, LauncherContext& context, Callback callback) {
  return openModal(std::unique_ptr<SettingForm>(new SettingForm(context)), owner,
                   std::move(callback));
}

void SettingForm::initWindow() {
  pending_ = context_.userSettings();
  attachEvent(ui::EventType::kClick, [this](ui::EventArgs* args) {
    const std::string& name = args->sender->name();
    if (name == "btn_confirm")
      confirm();
    else if (name == "btn_cancel" || name == "btn_close")
      cancel();
    return true;
  });
  tabs_ = findControl<ui::ListBox>("setting_btns");
  pages_ = findControl<ui::ListBox>("setting_pages");
  if (tabs_) {
    tabs_->attachSelect([this](ui::EventArgs*) {
      selectSection(tabs_->getCurSel());
      return true;
    });
  }
  if (pages_) {
    pages_->attachEvent(ui::EventType::kScrollChange, [this](ui::EventArgs*) {
      pagesScrolled();
      return true;
    });
  }
  for (int i = 0; i < 3; ++i) {
    if (tabs_ && ui::WindowBuilder::buildInto(tabs_, "setting", "tab_label.xml")) {
      ui::Control* label = tabs_->itemAt(tabs_->count() - 1);
      if (i != tabs_->count() - 1)
        tabs_->moveItem(tabs_->count() - 1, i);
      label->setName(std::to_string(i));
      if (ui::Control* name = label->findSubControl("tab_name"))
        name->setText(ui::GlobalManager::langText(kTabTextIds[i]));
      label->attachEvent(ui::EventType::kButtonDown, [this, i](ui::EventArgs*) {
        selectSection(i);
        return true;
      });
    }
    if (pages_) {
      std::unique_ptr<SettingComponents::TabPage> page = makePage(i);
      SettingComponents::TabPage* raw = page.get();
      if (pages_->addAt(std::move(page), i)) {
        // The page takes the height its layout asks for, so the list can scroll through it.
        if (ui::WindowBuilder::buildInto(raw, "setting", "tab_page" + std::to_string(i) + ".xml") &&
            raw->count() > 0 && raw->itemAt(0)->fixedHeight() > 0)
          raw->setFixedHeight(raw->itemAt(0)->fixedHeight());
        raw->init(std::to_string(i), this);
        pageObjects_[static_cast<size_t>(i)] = raw;
      }
    }
  }
  if (tabs_)
    tabs_->selectItem(0, false, false);
  if (pages_)
    pages_->selectItem(0, false, false);
  selectSection(0);
  refreshPages();
}

void SettingForm::highlightTab(int index) {
  if (!tabs_)
    return;
  for (int i = 0; i < tabs_->count(); ++i) {
    auto* tab = dynamic_cast<ui::ListContainerElement*>(tabs_->itemAt(i));
    if (!tab)
      continue;
    tab->selected(i == index, false);
    if (ui::Control* name = tab->findSubControl("tab_name"))
      name->setEnabled(i != index);
  }
}

void SettingForm::selectSection(int index) {
  if (index < 0 || index > 2)
    return;
  highlightTab(index);
  current_ = index;
  if (pages_) {
    const int target = pages_->count() > index ? pages_->itemTopOffset(index) : 0;
    // The last section may not scroll to its top; the chosen tab stays chosen while the list
    // moves there instead of following the positions it passes.
    scrollTarget_ = std::clamp(target, 0, pages_->getScrollRange());
    if (scrollTarget_ == pages_->getScrollPos())
      scrollTarget_ = -1;
    else
      pages_->scrollBy(target - pages_->getScrollPos(), true);
  }
}

void SettingForm::pagesScrolled() {
  if (!pages_)
    return;
  const int y = pages_->getScrollPos();
  if (scrollTarget_ >= 0) {
    if (y == scrollTarget_)
      scrollTarget_ = -1;
    return;
  }
  int index = 0;
  for (int i = 0; i < pages_->count(); ++i) {
    if (pages_->itemTopOffset(i) <= y)
      index = i;
  }
  if (index != current_) {
    current_ = index;
    highlightTab(index);
  }
}

void SettingForm::refreshPages() {
  for (SettingComponents::TabPage* page : pageObjects_) {
    if (page)
      page->refresh();
  }
}

void SettingForm::confirm() {
  if (finished())
    return;
  context_.applySettings(pending_);
  std::string reason;
  if (!settingsFileHolds(context_.userSettings(), &reason)) {
    // The settings hold for this run; the window stays so the player knows they were not kept.
    MsgBoxContent notice;
    notice.title = DialogText::id("STRING_ERROR_NOTICE");
    notice.content = DialogText::id("STRING_SETTINGS_NOT_SAVED");
    notice.detail = DialogText::literal(reason);
    notice.yesButton = DialogText::id("STRING_CONFIRM");
    MsgBox::show(this, std::move(notice), nullptr);
    return;
  }
  end(1);
}

void SettingForm::cancel() {
  end(0);
}

void SettingForm::end(int result) {
  if (finished())
    return;
  for (SettingComponents::TabPage* page : pageObjects_) {
    if (page)
      page->detach();
  }
  finish(result);
}

// Enter and Esc first finish an edit of the download speed, so a half-typed number is never
// lost or applied by surprise.
bool SettingForm::editingSpeed() const {
  ui::Control* focus = focusedControl();
  return focus && focus->name() == "text_speed";
}

void SettingForm::onEscape() {
  if (editingSpeed())
    setFocusControl(nullptr);
  else
    cancel();
}

bool SettingForm::onReturn() {
  const bool speed = editingSpeed();
  setFocusControl(nullptr);  // commits the edit being typed
  if (!speed)
    confirm();
  return true;
}

}  // namespace arden
