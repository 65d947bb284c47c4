#pragma once

// The web view backend on the GTK host: WebKitGTK 4.1, loaded at run time. Without the library
// web views stay placeholders and the launcher works on.

namespace ui {

// True when the runtime loaded (once per process).
bool webRuntimeAvailable();
// Makes every CefControl of a GTK window show a WebKit view when the runtime is available.
void installWebKitBackend();

}  // namespace ui
