#pragma once

// The shell's one way into the main window: the UI thread's start-up creates the window through
// this after the toolkit and the theme configuration are loaded.

namespace arden {
class MainFormWindows;
}

namespace arden::MainComponents {

// Creates the main window ("Launcher"), centres it on the screen, shows it and gives it the
// focus. windows opens the settings, install-path and pre-download windows; borrowed, it must
// outlive the main window; null leaves those buttons doing nothing. UI thread only. Returns false
// when its layout could not be built.
bool openMainForm(MainFormWindows* windows = nullptr);

}  // namespace arden::MainComponents
