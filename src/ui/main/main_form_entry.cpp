#include "ui/main/main_form_entry.h"

#include "context/launcher_context.h"
#include "ui/main/main_form.h"

namespace arden::MainComponents {

namespace {

// Set once by the shell before the main window opens; read on the UI thread only.
MainFormWindows* gWindows = nullptr;

}  // namespace

void setWindowOpeners(MainFormWindows* windows) {
  gWindows = windows;
}

bool openMainForm() {
  auto* form = new MainForm(LauncherContext::instance(), gWindows);
  if (!form->create(nullptr, "Launcher")) {
    delete form;
    return false;
  }
  // From here the toolkit owns the window: closing it deletes it.
  form->startPreDlcTick();
  form->centerWindow();
  form->showWindow(true, true);
  return true;
}

}  // namespace arden::MainComponents
