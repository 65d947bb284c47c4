#pragma once

// The web view backend on the GTK host: WebKitGTK 4.1, loaded at run time. Without the library
// web views stay placeholders and the launcher works on.

#include <string>

namespace ui {

// True when the runtime loaded (once per process).
bool webRuntimeAvailable();
// Makes every CefControl of a GTK window show a WebKit view when the runtime is available. proxy
// is what the views' requests go through: a proxy URI (http://, socks5h://, ...), "direct" for
// none, or "" to follow the desktop's settings.
void installWebKitBackend(const std::string& proxy = "");

}  // namespace ui
