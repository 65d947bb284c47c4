/*
 * Loads WebKitGTK at run time instead of linking against it, and serves it as the web backend of
 * CefControl. webKit resolves the runtime's functions by name once into a function table.
 * installWebKitBackend registers a factory that applies the proxy before the first view, then
 * wraps each control in a WebKitView placed over the control inside the GtkHost's layer. The view
 * reports finished loads and new-window requests to its control. It can also move the developer
 * tools into another control as a PlacedWidget.
 */
#include "ui/toolkit/widgets/web_view_gtk.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "ui/toolkit/hosts/gtk_host.h"
#include "ui/toolkit/widgets/cef_control.h"
#include "ui/toolkit/widgets/window.h"

namespace ui {

namespace {

// Values of WebKitGTK's enums this backend reacts to.
constexpr int kLoadFinished = 3;       // WEBKIT_LOAD_FINISHED
constexpr int kNewWindowDecision = 1;  // WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
constexpr int kProxyDefault = 0;       // WEBKIT_NETWORK_PROXY_MODE_DEFAULT
constexpr int kProxyNone = 1;          // WEBKIT_NETWORK_PROXY_MODE_NO_PROXY
constexpr int kProxyCustom = 2;        // WEBKIT_NETWORK_PROXY_MODE_CUSTOM

// Each slot stays null when its symbol is missing. The first nine are required. The others are
// checked before use: by hasDevTools for the tools, and at the top of applyProxy for the proxy.
struct WebKitApi {
  GtkWidget* (*viewNew)() = nullptr;
  void (*loadUri)(void* view, const char* uri) = nullptr;
  void* (*mainResource)(void* view) = nullptr;
  void* (*resourceResponse)(void* resource) = nullptr;
  unsigned (*responseStatus)(void* response) = nullptr;
  void* (*navigationAction)(void* decision) = nullptr;
  void* (*actionRequest)(void* action) = nullptr;
  const char* (*requestUri)(void* request) = nullptr;
  void (*ignoreDecision)(void* decision) = nullptr;
  // Developer tools; optional.
  void* (*viewSettings)(void* view) = nullptr;
  void (*setDeveloperExtras)(void* settings, gboolean enabled) = nullptr;
  void* (*inspector)(void* view) = nullptr;
  void (*inspectorShow)(void* inspector) = nullptr;
  GtkWidget* (*inspectorView)(void* inspector) = nullptr;
  // Network proxy of the views' session; optional. The data manager's setter is the current one,
  // the context's the one older runtimes have.
  void* (*defaultContext)() = nullptr;
  void* (*dataManager)(void* context) = nullptr;
  void* (*proxySettingsNew)(const char* uri, const char* const* ignoreHosts) = nullptr;
  void (*proxySettingsFree)(void* settings) = nullptr;
  void (*setManagerProxy)(void* manager, int mode, void* settings) = nullptr;
  void (*setContextProxy)(void* context, int mode, void* settings) = nullptr;

  bool hasDevTools() const {
    return viewSettings && setDeveloperExtras && inspector && inspectorShow && inspectorView;
  }
};

template <typename F>
void bind(void* lib, F& slot, const char* symbol) {
  // dlsym yields null for an absent symbol, so the slot then reads as unavailable.
  slot = reinterpret_cast<F>(dlsym(lib, symbol));
}

const WebKitApi* webKit() {
  // The table is built on the first call only, and a failure is kept as null, so the load is not
  // retried later.
  static const WebKitApi* api = []() -> const WebKitApi* {
    // On several GPU drivers the DMA-BUF renderer leaves pages blank; the shared-memory path
    // draws everywhere. The web process inherits this; a player's own setting wins.
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    void* lib = dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
      return nullptr;
    auto* a = new WebKitApi;
    bind(lib, a->viewNew, "webkit_web_view_new");
    bind(lib, a->loadUri, "webkit_web_view_load_uri");
    bind(lib, a->mainResource, "webkit_web_view_get_main_resource");
    bind(lib, a->resourceResponse, "webkit_web_resource_get_response");
    bind(lib, a->responseStatus, "webkit_uri_response_get_status_code");
    bind(lib, a->navigationAction, "webkit_navigation_policy_decision_get_navigation_action");
    bind(lib, a->actionRequest, "webkit_navigation_action_get_request");
    bind(lib, a->requestUri, "webkit_uri_request_get_uri");
    bind(lib, a->ignoreDecision, "webkit_policy_decision_ignore");
    bind(lib, a->viewSettings, "webkit_web_view_get_settings");
    bind(lib, a->setDeveloperExtras, "webkit_settings_set_enable_developer_extras");
    bind(lib, a->inspector, "webkit_web_view_get_inspector");
    bind(lib, a->inspectorShow, "webkit_web_inspector_show");
    bind(lib, a->inspectorView, "webkit_web_inspector_get_web_view");
    bind(lib, a->defaultContext, "webkit_web_context_get_default");
    bind(lib, a->dataManager, "webkit_web_context_get_website_data_manager");
    bind(lib, a->proxySettingsNew, "webkit_network_proxy_settings_new");
    bind(lib, a->proxySettingsFree, "webkit_network_proxy_settings_free");
    bind(lib, a->setManagerProxy, "webkit_website_data_manager_set_network_proxy_settings");
    bind(lib, a->setContextProxy, "webkit_web_context_set_network_proxy_settings");
    // Without any of the functions a view needs, the whole runtime counts as unavailable.
    if (!a->viewNew || !a->loadUri || !a->mainResource || !a->resourceResponse ||
        !a->responseStatus || !a->navigationAction || !a->actionRequest || !a->requestUri ||
        !a->ignoreDecision) {
      delete a;
      return nullptr;
    }
    return a;
  }();
  return api;
}

// Points the views' session at the configured proxy: a proxy URI, "direct" for none, or "" to
// follow the desktop (GLib's default resolver, the runtime's own default).
void applyProxy(const WebKitApi& api, const std::string& proxy) {
  // When the functions needed are missing, the session keeps the runtime's default proxy.
  if (!api.defaultContext || !api.proxySettingsNew || !api.proxySettingsFree ||
      (!(api.dataManager && api.setManagerProxy) && !api.setContextProxy))
    return;
  int mode = kProxyDefault;
  void* settings = nullptr;
  if (proxy == "direct") {
    mode = kProxyNone;
  } else if (!proxy.empty()) {
    // GLib's SOCKS5 proxies always resolve host names themselves, which libcurl spells socks5h.
    std::string uri = proxy;
    if (uri.rfind("socks5h://", 0) == 0)
      uri.erase(6, 1);
    mode = kProxyCustom;
    settings = api.proxySettingsNew(uri.c_str(), nullptr);
  }
  void* context = api.defaultContext();
  // The data manager's setter is used when it exists. Otherwise the context's setter is used, and
  // the check at the top makes sure that one is present.
  void* manager = api.dataManager && api.setManagerProxy ? api.dataManager(context) : nullptr;
  if (manager)
    api.setManagerProxy(manager, mode, settings);
  else
    api.setContextProxy(context, mode, settings);
  if (settings)
    api.proxySettingsFree(settings);
}

// A native widget placed over a control's rectangle in the host's layer.
class PlacedWidget : public nim_comp::WebViewBackend {
 public:
  PlacedWidget(GtkHost& host, GtkWidget* widget) : layer_(host.layer()), widget_(widget) {
    // Sinking the floating reference gives this object ownership, so the widget outlives its
    // removal from the layer. The layer is held as well until the destructor releases it.
    g_object_ref_sink(widget_);
    g_object_ref(layer_);
    // A widget that already has a parent is left where it is, and place() then does nothing for
    // it.
    if (!gtk_widget_get_parent(widget_))
      gtk_fixed_put(GTK_FIXED(layer_), widget_, 0, 0);
  }
  ~PlacedWidget() override {
    if (gtk_widget_get_parent(widget_) == layer_)
      gtk_container_remove(GTK_CONTAINER(layer_), widget_);
    g_object_unref(widget_);
    g_object_unref(layer_);
  }
  void loadUrl(const std::string&) override {}
  void place(const UiRect& rect, bool visible) override {
    if (gtk_widget_get_parent(widget_) != layer_)
      return;
    gtk_fixed_move(GTK_FIXED(layer_), widget_, rect.left, rect.top);
    // GTK gets a size of at least 1×1 pixels. An empty rectangle hides the widget instead.
    gtk_widget_set_size_request(widget_, std::max(1, rect.width()), std::max(1, rect.height()));
    gtk_widget_set_visible(widget_, visible && !rect.empty());
  }

 protected:
  GtkWidget* layer_;
  GtkWidget* widget_;
};

class WebKitView : public PlacedWidget {
 public:
  WebKitView(GtkHost& host, const WebKitApi& api, nim_comp::CefControl& control)
      : PlacedWidget(host, api.viewNew()), host_(host), api_(api), control_(control) {
    g_signal_connect(widget_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(widget_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  }
  ~WebKitView() override {
    // The signal handlers hold this as their data, so they are removed before the object is freed.
    g_signal_handlers_disconnect_by_data(widget_, this);
    if (inspector_)
      g_signal_handlers_disconnect_by_data(inspector_, this);
  }
  void loadUrl(const std::string& url) override { api_.loadUri(widget_, url.c_str()); }

  bool showDevTools(nim_comp::CefControl& target) override {
    if (!api_.hasDevTools())
      return false;
    // The runtime only opens its inspector when developer extras are enabled in the view's
    // settings.
    api_.setDeveloperExtras(api_.viewSettings(widget_), TRUE);
    // A weak token, so a target destroyed before the tools open is detected in
    // onInspectorPlacement.
    devToolsTarget_ = target.lifeToken();
    // The inspector is fetched and connected only once. Later calls just change the target and
    // show it again.
    if (!inspector_) {
      inspector_ = api_.inspector(widget_);
      // Both the docked and the separate-window request put the tools into the target instead.
      g_signal_connect(inspector_, "attach", G_CALLBACK(onInspectorPlacement), this);
      g_signal_connect(inspector_, "open-window", G_CALLBACK(onInspectorPlacement), this);
    }
    api_.inspectorShow(inspector_);
    return true;
  }

 private:
  static void onLoadChanged(GtkWidget*, int event, gpointer self) {
    if (event != kLoadFinished)
      return;
    auto* view = static_cast<WebKitView*>(self);
    void* resource = view->api_.mainResource(view->widget_);
    void* response = resource ? view->api_.resourceResponse(resource) : nullptr;
    // The status is 0 when the main resource or its response is unavailable.
    const int status = response ? static_cast<int>(view->api_.responseStatus(response)) : 0;
    view->control_.notifyLoadFinished(status);
  }

  static gboolean onDecidePolicy(GtkWidget*, void* decision, int type, gpointer self) {
    // Only new-window requests are handled here. FALSE leaves every other decision to the runtime.
    if (type != kNewWindowDecision)
      return FALSE;
    auto* view = static_cast<WebKitView*>(self);
    void* action = view->api_.navigationAction(decision);
    void* request = action ? view->api_.actionRequest(action) : nullptr;
    const char* uri = request ? view->api_.requestUri(request) : nullptr;
    const std::string url = uri ? uri : "";
    // No popup window is ever opened. If the control accepts the popup and the URL is non-empty,
    // the URL loads in this same view.
    view->api_.ignoreDecision(decision);
    if (view->control_.notifyBeforePopup(url) && !url.empty())
      view->control_.loadUrl(url);
    return TRUE;
  }

  static gboolean onInspectorPlacement(void* inspector, gpointer self) {
    auto* view = static_cast<WebKitView*>(self);
    std::shared_ptr<nim_comp::CefControl*> target = view->devToolsTarget_.lock();
    GtkWidget* tools = view->api_.inspectorView(inspector);
    // Returning FALSE lets the runtime dock or open the tools itself.
    if (!target || !tools)
      return FALSE;  // the runtime's own placement
    (*target)->adoptBackend(std::make_unique<PlacedWidget>(view->host_, tools));
    return TRUE;
  }

  GtkHost& host_;
  // Refers to the table built once by webKit and never released.
  const WebKitApi& api_;
  nim_comp::CefControl& control_;
  void* inspector_ = nullptr;
  std::weak_ptr<nim_comp::CefControl*> devToolsTarget_;
};

}  // namespace

bool webRuntimeAvailable() {
  // The first call loads the runtime.
  return webKit() != nullptr;
}

void installWebKitBackend(const std::string& proxy) {
  // The runtime is loaded with the first view, never at start-up: it costs tens of megabytes
  // and the window's first frame does not need it. The proxy goes on before that view exists.
  auto proxyPending = std::make_shared<bool>(!proxy.empty());
  nim_comp::CefControl::setFactory(
      [proxy,
       proxyPending](nim_comp::CefControl& control) -> std::unique_ptr<nim_comp::WebViewBackend> {
        const WebKitApi* api = webKit();
        // Only controls in a window backed by a GtkHost get a web view. Others get no backend.
        auto* host = control.window() ? dynamic_cast<GtkHost*>(control.window()->host()) : nullptr;
        if (!api || !host)
          return nullptr;
        // The proxy is set at most once, just before the first WebKitView is created.
        if (*proxyPending) {
          applyProxy(*api, proxy);
          *proxyPending = false;
        }
        return std::make_unique<WebKitView>(*host, *api, control);
      });
}

}  // namespace ui
