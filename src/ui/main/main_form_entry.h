#pragma once

// The shell's one way into the main window: the UI thread's start-up creates the window through
// this after the toolkit and the theme configuration are loaded.

namespace arden {
class MainFormWindows;
}

namespace arden::MainComponents {

// The opener of the settings, install-path and pre-download windows the main window uses;
// borrowed, set before openMainForm. Without one those buttons do nothing.
void setWindowOpeners(MainFormWindows* windows);

// Creates the main window ("Launcher"), centres it on the screen, shows it and gives it the
// focus. UI thread only. Returns false when its layout could not be built.
bool openMainForm();

}  // namespace arden::MainComponents
