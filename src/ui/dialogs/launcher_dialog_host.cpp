/*
 * Turns the context's message and options box requests into toolkit dialogs. Each request picks an
 * owner window that is still open, turns its ids or texts into DialogText, and opens the box. The
 * message box's answer first clears the context's open flag and asks the main window to refresh,
 * then reaches the requester.
 */
#include "ui/dialogs/launcher_dialog_host.h"

#include <algorithm>

#include "context/launcher_context.h"
#include "ui/dialogs/msg_box.h"
#include "ui/dialogs/options_box.h"
#include "ui/toolkit/layout/global_manager.h"

namespace arden {
namespace {

DialogText pick(const std::string& id, const std::string& text) {
  // A non-empty id wins over the literal text.
  return id.empty() ? DialogText::literal(text) : DialogText::id(id);
}

}  // namespace

LauncherDialogHost::LauncherDialogHost(LauncherContext& context,
                                       std::function<ui::Window*()> mainWindow)
    : context_(context), mainWindow_(std::move(mainWindow)) {}

// A box needs a window that is still open to sit on; without one nothing is shown.
ui::Window* LauncherDialogHost::ownerFor(void* requested) const {
  auto* owner = static_cast<ui::Window*>(requested);
  if (!owner && mainWindow_)
    owner = mainWindow_();
  const auto& open = ui::GlobalManager::windows();
  // A requested window that has since closed gives null, with no fallback to the main window.
  if (!owner || std::find(open.begin(), open.end(), owner) == open.end())
    return nullptr;
  return owner;
}

void LauncherDialogHost::showMessageBox(const MessageBoxRequest& request) {
  ui::Window* owner = ownerFor(request.owner);
  if (!owner)
    return;
  MsgBoxContent content;
  content.title = pick(request.titleId, request.titleText);
  content.content = pick(request.contentId, request.contentText);
  content.detail = pick(request.detailId, request.detailText);
  // Either button id switches both buttons to ids, so a request naming only yesButtonId gives "no"
  // an empty id, which hides that button.
  const bool buttonIds = !request.noButtonId.empty() || !request.yesButtonId.empty();
  content.noButton =
      buttonIds ? DialogText::id(request.noButtonId) : DialogText::literal(request.noButtonText);
  content.yesButton =
      buttonIds ? DialogText::id(request.yesButtonId) : DialogText::literal(request.yesButtonText);
  content.swapLooks = request.swapLooks;
  // Captured as a pointer so the callback can still reach the context after this call returns.
  LauncherContext* context = &context_;
  MsgBox::show(owner, std::move(content), [context, onAnswer = request.onAnswer](int result) {
    context->messageBoxOpen = false;
    context->postToMainWindow(kMsgRefresh, 0, 0);
    if (onAnswer)
      onAnswer(result);
  });
}

void LauncherDialogHost::showOptionsBox(const OptionsBoxRequest& request) {
  ui::Window* owner = ownerFor(request.owner);
  if (!owner)
    return;
  OptionsBoxContent content;
  content.content = DialogText::id(request.contentId);
  content.groupName = request.groupName;
  for (const std::string& id : request.optionIds)
    content.options.push_back(DialogText::id(id));
  content.button = DialogText::id(request.buttonId);
  OptionsBox::show(owner, std::move(content), request.onAnswer);
}

}  // namespace arden
