/*
 * Provides WebKitGTK web views for CefControl by loading libwebkit2gtk at run time with dlopen, so
 * the program starts without the library and webRuntimeAvailable reports whether it loaded.
 * installWebKitBackend sets CefControl's factory; each control whose window host is a GtkHost gets
 * a WebKitView put into that host's fixed layer, and place then moves, sizes and shows or hides
 * it.
 */
#include "ui/toolkit/web_view_gtk.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include "ui/toolkit/cef_control.h"
#include "ui/toolkit/gtk_host.h"
#include "ui/toolkit/window.h"

namespace ui {

namespace {

struct WebKitApi {
  GtkWidget* (*viewNew)() = nullptr;
  void (*loadUri)(void* view, const char* uri) = nullptr;
};

const WebKitApi* webKit() {
  // Loaded once per process and the result is cached, including a failure as nullptr, so a missing
  // library is not looked up again. The handle is not closed, keeping the function pointers
  // usable.
  static const WebKitApi* api = []() -> const WebKitApi* {
    void* lib = dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
      return nullptr;
    auto* a = new WebKitApi;
    a->viewNew = reinterpret_cast<GtkWidget* (*)()>(dlsym(lib, "webkit_web_view_new"));
    a->loadUri =
        reinterpret_cast<void (*)(void*, const char*)>(dlsym(lib, "webkit_web_view_load_uri"));
    // Both symbols are required; a library lacking either counts as no runtime.
    if (!a->viewNew || !a->loadUri) {
      delete a;
      return nullptr;
    }
    return a;
  }();
  return api;
}

class WebKitView : public nim_comp::WebViewBackend {
 public:
  WebKitView(GtkHost& host, const WebKitApi& api) : api_(api) {
    widget_ = api.viewNew();
    // Sinking the floating reference gives the view its own reference, dropped in the destructor.
    g_object_ref_sink(widget_);
    gtk_fixed_put(GTK_FIXED(host.layer()), widget_, 0, 0);
  }
  ~WebKitView() override {
    // The widget is destroyed only while still parented; the reference is released in every case.
    if (gtk_widget_get_parent(widget_))
      gtk_widget_destroy(widget_);
    g_object_unref(widget_);
  }
  void loadUrl(const std::string& url) override { api_.loadUri(widget_, url.c_str()); }
  // Does nothing once the widget has no parent. The size request is at least 1x1, so a zero-width
  // rect requests 1 pixel and the widget is hidden because the rect is empty.
  void place(const UiRect& rect, bool visible) override {
    GtkWidget* parent = gtk_widget_get_parent(widget_);
    if (!parent)
      return;
    gtk_fixed_move(GTK_FIXED(parent), widget_, rect.left, rect.top);
    gtk_widget_set_size_request(widget_, std::max(1, rect.width()), std::max(1, rect.height()));
    gtk_widget_set_visible(widget_, visible && !rect.empty());
  }

 private:
  const WebKitApi& api_;
  GtkWidget* widget_;
};

}  // namespace

bool webRuntimeAvailable() {
  return webKit() != nullptr;
}

void installWebKitBackend() {
  nim_comp::CefControl::setFactory(
      [](nim_comp::CefControl& control) -> std::unique_ptr<nim_comp::WebViewBackend> {
        const WebKitApi* api = webKit();
        // Controls without a window, or whose host is not a GtkHost, get no backend.
        auto* host = control.window() ? dynamic_cast<GtkHost*>(control.window()->host()) : nullptr;
        if (!api || !host)
          return nullptr;
        return std::make_unique<WebKitView>(*host, *api);
      });
}

}  // namespace ui
