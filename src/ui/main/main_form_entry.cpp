#include "ui/main/main_form_entry.h"

#include "context/launcher_context.h"
#include "ui/main/main_form.h"

namespace arden::MainComponents {

bool openMainForm(MainFormWindows* windows) {
  auto* form = new MainForm(LauncherContext::instance(), windows);
  if (!form->create(nullptr, "Launcher")) {
    delete form;
    return false;
  }
  // From here the toolkit owns the window: closing it deletes it.
  form->centerWindow();
  form->showWindow(true, true);
  return true;
}

}  // namespace arden::MainComponents
