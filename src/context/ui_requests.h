#pragma once

// What the context asks of the user interface. The UI implements these interfaces; tests do too.
// All their methods are called on the UI thread (thread 0).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace arden {

// The main window as the context sees it: numbered messages, as the workflow and other
// processes send them. copyData carries a payload (a tray balloon record, message 74).
class WindowMessageHandler {
 public:
  virtual ~WindowMessageHandler() = default;
  virtual void handleWindowMessage(int message,
                                   int64_t wParam,
                                   int64_t lParam,
                                   const std::string& payload) = 0;
};

// Texts are language ids (shown through the language table) or literal texts; an id wins over
// its text when both are given.
struct MessageBoxRequest {
  void* owner = nullptr;  // a toolkit window, borrowed; null for the main window
  std::string titleId, titleText;
  std::string contentId, contentText;
  std::string detailId, detailText;
  std::string noButtonId, yesButtonId;
  std::string noButtonText, yesButtonText;
  std::function<void(int)> onAnswer;  // 1 yes, 0 no; runs on the UI thread
  bool swapLooks = false;
};

struct OptionsBoxRequest {
  void* owner = nullptr;
  std::string contentId;
  std::string groupName;
  std::vector<std::string> optionIds;
  std::string buttonId;
  std::function<void(int)> onAnswer;  // the selected index
};

class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // The host answers through request.onAnswer, or never when it cannot show the box.
  virtual void showMessageBox(const MessageBoxRequest& request) = 0;
  virtual void showOptionsBox(const OptionsBoxRequest& request) = 0;
};

// Language texts, for the few messages the context builds itself (disk space). Called from the
// worker as well, so an implementation must guard its table.
class LanguageTexts {
 public:
  virtual ~LanguageTexts() = default;
  virtual std::string text(const std::string& id) const = 0;
};

}  // namespace arden
