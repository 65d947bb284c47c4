#pragma once

// The moment the main window's first frame reaches the display, printed for the start-up
// benchmark when the environment asks for it (ARDEN_REPORT_FIRST_FRAME=1): the window being
// mapped says nothing about whether anything was drawn in it yet.

#include <cstdio>
#include <string>

namespace arden {

// Whether ARDEN_REPORT_FIRST_FRAME is set to a value other than "" or "0".
bool firstFrameReportWanted();

// "first-frame <wall clock, ms since the epoch> <this process's CPU time, ms> <the calling
// thread's CPU time, ms>", one line. Called on the UI thread, the last figure is the part of the
// work that the first frame waited for whatever other threads did meanwhile.
std::string firstFrameLine();

// Writes firstFrameLine() to out and flushes it, so a reader sees it at once.
void reportFirstFrame(std::FILE* out);

}  // namespace arden
