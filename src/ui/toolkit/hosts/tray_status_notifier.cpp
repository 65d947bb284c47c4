/*
 * Publishes a tray icon over the session D-Bus as a status notifier item with a dbusmenu menu, and
 * sends desktop notifications. create connects, registers both interfaces from kIntrospection with
 * this tray as user data, owns a per-process bus name and watches for the watcher service, and
 * watcherAppeared then registers the item with that watcher. The nested Bus holds every GLib
 * handle and releases them in its destructor, so remove, and the tray's destructor through it,
 * tears everything down by resetting bus_. Incoming D-Bus calls reach user callbacks only through
 * UI tasks posted by defer and setHostPresent, each guarded by a weak copy of alive_.
 */
#include "ui/toolkit/hosts/tray_status_notifier.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstring>

#include "ui/toolkit/hosts/gtk_host.h"
#include "ui/toolkit/hosts/ui_task.h"

namespace ui {

namespace {

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemId[] = "ardenvale-launcher";

// Parsed once in create. The two interface descriptions taken from it define the methods,
// properties and signals that each object path exposes on the bus.
constexpr char kIntrospection[] = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu">
   <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
  </method>
  <method name="Activate">
   <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
  </method>
  <method name="SecondaryActivate">
   <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
  </method>
  <method name="Scroll">
   <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
  </method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/>
   <arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/>
   <arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/>
   <arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/>
   <arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/>
   <arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg name="id" type="i" direction="in"/>
   <arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/>
   <arg name="updatesNeeded" type="ai" direction="out"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ia{sas})"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
 </interface>
</node>)xml";

// An icon as the item's pixmap list: ARGB32 in network byte order, one entry per size.
GVariant* pixmapsFromPictures(const std::vector<std::string>& pictures) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // Pictures that fail to load or to gain an alpha channel are skipped, so the returned list can
  // be empty.
  for (const std::string& picture : pictures) {
    GdkPixbuf* loaded = pixbufFromPicture(picture);
    if (!loaded)
      continue;
    // Adding alpha yields a four-channel RGBA copy even from RGB input, which is what the x * 4
    // indexing below relies on.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    if (!rgba)
      continue;
    const int width = gdk_pixbuf_get_width(rgba);
    const int height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    // The output rows are packed without padding, unlike the pixbuf, whose rows are stride bytes
    // apart.
    std::vector<guchar> argb(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* p = pixels + static_cast<size_t>(y) * stride + x * 4;
        guchar* q = argb.data() + (static_cast<size_t>(y) * width + x) * 4;
        // Each pixel is reordered from RGBA to ARGB. For example, R 10, G 20, B 30, A 255 becomes
        // the bytes 255, 10, 20, 30.
        q[0] = p[3];
        q[1] = p[0];
        q[2] = p[1];
        q[3] = p[2];
      }
    }
    g_object_unref(rgba);
    // The bytes are copied into the variant, so argb may be freed when the iteration ends.
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), sizeof(guchar));
    g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
  }
  // The reference is sunk, so Bus holds an ordinary reference that its destructor releases.
  return g_variant_ref_sink(g_variant_builder_end(&list));
}

// dbusmenu reads a single underscore as a mnemonic mark.
std::string menuLabel(const std::string& text) {
  // Underscores are doubled, so "a_b" becomes "a__b" and is shown literally.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_')
      out += '_';
  }
  return out;
}

}  // namespace

struct StatusNotifierTray::Bus {
  struct MenuChoice {
    // The weak copy expires once remove replaces alive_, and only then is the raw tray pointer no
    // longer used.
    std::weak_ptr<char> alive;
    StatusNotifierTray* tray;
    // This is the item's own command id, handed to onCommand, not its position in the menu.
    unsigned id;
  };

  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  GVariant* pixmaps = nullptr;
  GCancellable* cancellable = nullptr;
  guint itemRegistration = 0;
  guint menuRegistration = 0;
  guint ownerId = 0;
  guint watcherWatch = 0;

  ~Bus() {
    // Pending calls are cancelled first, so the registration request still in flight finishes
    // without a result.
    if (cancellable) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
    if (watcherWatch)
      g_bus_unwatch_name(watcherWatch);
    if (ownerId)
      g_bus_unown_name(ownerId);
    if (connection && itemRegistration)
      g_dbus_connection_unregister_object(connection, itemRegistration);
    if (connection && menuRegistration)
      g_dbus_connection_unregister_object(connection, menuRegistration);
    if (pixmaps)
      g_variant_unref(pixmaps);
    if (node)
      g_dbus_node_info_unref(node);
    if (connection) {
      // Flushing sends the messages already queued by the unregister and unown calls before the
      // last connection reference is dropped.
      g_dbus_connection_flush_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
  }

  // --- the item ---

  static GVariant* itemProperty(GDBusConnection*,
                                const gchar*,
                                const gchar*,
                                const gchar*,
                                const gchar* name,
                                GError** error,
                                gpointer self) {
    // self is the tray passed as user data when the object was registered in create.
    auto* tray = static_cast<StatusNotifierTray*>(self);
    const std::string n = name;
    if (n == "Category")
      return g_variant_new_string("ApplicationStatus");
    if (n == "Id")
      return g_variant_new_string(kItemId);
    if (n == "Title")
      return g_variant_new_string(tray->title_.c_str());
    if (n == "Status")
      return g_variant_new_string("Active");
    if (n == "WindowId")
      return g_variant_new_int32(0);
    // An extra reference is returned because GDBus consumes the returned value while Bus keeps its
    // own.
    if (n == "IconPixmap")
      return g_variant_ref(tray->bus_->pixmaps);
    // Only IconPixmap carries an icon, so the other icon properties report empty arrays or empty
    // strings.
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (n == "IconName" || n == "IconThemePath" || n == "OverlayIconName" ||
        n == "AttentionIconName" || n == "AttentionMovieName")
      return g_variant_new_string("");
    if (n == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "",
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           tray->title_.c_str(), "");
    if (n == "ItemIsMenu")
      return g_variant_new_boolean(FALSE);
    if (n == "Menu")
      return g_variant_new_object_path(kMenuPath);
    // Any name not listed above is reported to the caller as an unknown property.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  static void itemMethod(GDBusConnection*,
                         const gchar*,
                         const gchar*,
                         const gchar*,
                         const gchar* method,
                         GVariant*,
                         GDBusMethodInvocation* invocation,
                         gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    const std::string m = method;
    // The reply goes out before any action, so the caller never waits. Activation itself runs
    // later as a UI task.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "Activate")
      tray->defer(true, 0);
    else if (m == "ContextMenu")
      popupMenu(tray);
    // A middle click and the wheel mean nothing to the launcher.
  }

  // For tray hosts that show no dbusmenu of their own and ask the item instead.
  static void popupMenu(StatusNotifierTray* tray) {
    // Nothing is shown when there are no items or GTK cannot be initialized.
    if (tray->items_.empty() || !GtkHostFactory::initGtk())
      return;
    GtkWidget* menu = gtk_menu_new();
    for (const TrayMenuItem& item : tray->items_) {
      // GTK shows this label as written, so menuLabel's underscore doubling is not needed here.
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      // The menu may outlive the icon: a choice after that is dropped.
      auto* choice = new MenuChoice{tray->alive_, tray, item.id};
      // The choice is freed together with the menu item widget when the menu is destroyed.
      g_object_set_data_full(G_OBJECT(mi), "arden-choice", choice,
                             [](gpointer p) { delete static_cast<MenuChoice*>(p); });
      g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                         auto* c = static_cast<MenuChoice*>(p);
                         if (!c->alive.expired())
                           c->tray->defer(false, c->id);
                       }),
                       choice);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                       // The item's activate signal comes after deactivate; destroy later.
                       g_idle_add(
                           [](gpointer w) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(w));
                             return G_SOURCE_REMOVE;
                           },
                           m);
                     }),
                     nullptr);
    gtk_widget_show_all(menu);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  }

  // --- the menu: a root (id 0) and one entry per item (ids 1..n) ---

  static GVariant* entryProperties(StatusNotifierTray* tray, int id) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // Entry 0 is the root and only declares that it has a submenu. Entries 1 to n describe
    // items_[id - 1].
    if (id == 0) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      // Callers must check the id with knownEntry first, since id - 1 indexes items_ directly.
      const TrayMenuItem& item = tray->items_[static_cast<size_t>(id - 1)];
      g_variant_builder_add(&props, "{sv}", "label",
                            g_variant_new_string(menuLabel(item.text).c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&props);
  }

  static bool knownEntry(StatusNotifierTray* tray, int id) {
    // With two items, ids 0, 1 and 2 are known, while -1 and 3 are not.
    return id >= 0 && static_cast<size_t>(id) <= tray->items_.size();
  }

  static GVariant* layout(StatusNotifierTray* tray, int id, int depth) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // Children are built with depth 0, so the tree has at most two levels. With two items,
    // GetLayout(0, -1) returns the root holding entries 1 and 2, each with no children.
    if (id == 0 && depth != 0) {
      for (size_t i = 0; i < tray->items_.size(); ++i)
        g_variant_builder_add(&children, "v", layout(tray, static_cast<int>(i + 1), 0));
    }
    return g_variant_new("(i@a{sv}av)", id, entryProperties(tray, id), &children);
  }

  static GVariant* menuProperty(GDBusConnection*,
                                const gchar*,
                                const gchar*,
                                const gchar*,
                                const gchar* name,
                                GError** error,
                                gpointer) {
    const std::string n = name;
    // These values do not depend on the tray, which is why no user data is read here.
    if (n == "Version")
      return g_variant_new_uint32(3);
    if (n == "TextDirection")
      return g_variant_new_string(gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL ? "rtl"
                                                                                         : "ltr");
    if (n == "Status")
      return g_variant_new_string("normal");
    if (n == "IconThemePath")
      return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  static void menuMethod(GDBusConnection*,
                         const gchar*,
                         const gchar*,
                         const gchar*,
                         const gchar* method,
                         GVariant* params,
                         GDBusMethodInvocation* invocation,
                         gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    const std::string m = method;
    if (m == "GetLayout") {
      gint32 parent = 0;
      gint32 depth = -1;
      // The requested property names are ignored: each entry always reports its full property set.
      g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
      if (!knownEntry(tray, parent)) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu entry %d", parent);
        return;
      }
      // revision_ is returned with the layout so the host can match it against the revision sent
      // in LayoutUpdated.
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(u@(ia{sv}av))", tray->revision_, layout(tray, parent, depth)));
    } else if (m == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      bool any = false;
      // Unknown ids are skipped silently instead of failing the whole call.
      while (g_variant_iter_loop(ids, "i", &id)) {
        any = true;
        if (knownEntry(tray, id))
          g_variant_builder_add(&out, "(i@a{sv})", id, entryProperties(tray, id));
      }
      g_variant_iter_free(ids);
      if (!any) {  // no ids: every entry
        // The loop is inclusive so that the root, id 0, is returned along with entries 1 to n.
        for (size_t i = 0; i <= tray->items_.size(); ++i)
          g_variant_builder_add(&out, "(i@a{sv})", static_cast<gint32>(i),
                                entryProperties(tray, static_cast<int>(i)));
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      GVariant* value = nullptr;
      if (knownEntry(tray, id)) {
        // The properties are sunk so they can be released here. The looked-up value is its own
        // reference and is released after it is wrapped.
        GVariant* props = g_variant_ref_sink(entryProperties(tray, id));
        value = g_variant_lookup_value(props, name, nullptr);
        g_variant_unref(props);
      }
      // An unknown entry and an unknown property name both end in the same invalid-arguments
      // error.
      if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no property %s on entry %d", name, id);
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (m == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      // The reply is sent before the event is handled, as in itemMethod.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      clicked(tray, id, event);
    } else if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const gchar* event = nullptr;
      std::vector<std::pair<int, std::string>> accepted;
      // Unknown ids are returned as idErrors, while events for known ids are kept in their
      // original order.
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
        if (knownEntry(tray, id))
          accepted.emplace_back(id, event);
        else
          g_variant_builder_add(&errors, "i", id);
      }
      g_variant_iter_free(events);
      // The reply precedes the accepted events, which then take the same path as a single Event
      // call.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
      for (const auto& [entry, name] : accepted)
        clicked(tray, entry, name.c_str());
    } else if (m == "AboutToShow") {
      // False tells the host nothing needs refreshing, since each layout is built fresh from
      // items_.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "no method %s", method);
    }
  }

  static void clicked(StatusNotifierTray* tray, int id, const char* event) {
    // Only "clicked" events on entries 1 to n act. For example, a click on entry 2 forwards
    // items_[1].id, and a click on the root does nothing.
    if (id <= 0 || !knownEntry(tray, id) || std::strcmp(event, "clicked") != 0)
      return;
    tray->defer(false, tray->items_[static_cast<size_t>(id - 1)].id);
  }

  // --- registration with the tray host ---

  static void watcherAppeared(GDBusConnection* connection,
                              const gchar*,
                              const gchar*,
                              gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    // Presence is recorded before the registration request, whose outcome is never checked.
    tray->setHostPresent(true);
    // The reply only says whether the host took the item; a host that refuses it shows nothing.
    g_dbus_connection_call(
        connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", tray->busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        tray->bus_->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer) {
          // The result, including a cancellation by the Bus destructor, is discarded, and any
          // error is ignored.
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (reply)
            g_variant_unref(reply);
        },
        nullptr);
  }

  static void watcherVanished(GDBusConnection*, const gchar*, gpointer self) {
    // The watcher leaving only updates presence. The item's name and objects stay in place.
    static_cast<StatusNotifierTray*>(self)->setHostPresent(false);
  }
};

StatusNotifierTray::StatusNotifierTray() : alive_(std::make_shared<char>(0)) {}

StatusNotifierTray::~StatusNotifierTray() {
  remove();
}

bool StatusNotifierTray::create(const std::vector<std::string>& iconPictures,
                                const std::string& tooltip) {
  // A second create does nothing and keeps the first icon and tooltip.
  if (bus_)
    return true;
  if (!sessionBusAvailable())
    return false;
  // Until the move into bus_, every early return lets the Bus destructor free whatever was already
  // set up, including a single successful registration.
  auto bus = std::make_unique<Bus>();
  bus->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus->connection)
    return false;
  bus->node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  if (!bus->node)
    return false;
  bus->pixmaps = pixmapsFromPictures(iconPictures);
  bus->cancellable = g_cancellable_new();
  // title_ is set before registration, so the first Title or ToolTip read already sees it.
  title_ = tooltip;

  static const GDBusInterfaceVTable itemTable = {Bus::itemMethod, Bus::itemProperty, nullptr, {}};
  static const GDBusInterfaceVTable menuTable = {Bus::menuMethod, Bus::menuProperty, nullptr, {}};
  // The tray is the user data, so it must outlive both registrations. remove, called from the
  // destructor, ensures this.
  bus->itemRegistration = g_dbus_connection_register_object(
      bus->connection, kItemPath, g_dbus_node_info_lookup_interface(bus->node, kItemInterface),
      &itemTable, this, nullptr, nullptr);
  bus->menuRegistration = g_dbus_connection_register_object(
      bus->connection, kMenuPath, g_dbus_node_info_lookup_interface(bus->node, kMenuInterface),
      &menuTable, this, nullptr, nullptr);
  // Another icon of this process already holds the paths.
  if (!bus->itemRegistration || !bus->menuRegistration)
    return false;
  // bus_ must be set before watching, because watcherAppeared reads bus_->cancellable and
  // busName_.
  bus_ = std::move(bus);
  // The suffix is fixed, so the name is unique only per process, matching the single set of fixed
  // object paths.
  busName_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  bus_->ownerId =
      g_bus_own_name_on_connection(bus_->connection, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   nullptr, nullptr, nullptr, nullptr);
  // watcherAppeared runs once a watcher exists and again after it vanishes and returns, so
  // registration is repeated.
  bus_->watcherWatch =
      g_bus_watch_name_on_connection(bus_->connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     Bus::watcherAppeared, Bus::watcherVanished, this, nullptr);
  return true;
}

bool StatusNotifierTray::setMenu(const std::vector<TrayMenuItem>& items) {
  // The items are stored even without a bus, so a menu set before create is served once the icon
  // exists.
  items_ = items;
  if (!bus_)
    return false;
  // The revision rises on each change, and the signal goes to every listener with parent 0, the
  // root.
  ++revision_;
  g_dbus_connection_emit_signal(bus_->connection, nullptr, kMenuPath, kMenuInterface,
                                "LayoutUpdated", g_variant_new("(ui)", revision_, 0), nullptr);
  return true;
}

bool StatusNotifierTray::showBalloon(const std::string& title,
                                     const std::string& text,
                                     const std::string& soundFile) {
  if (!sessionBusAvailable())
    return false;
  // The tray's connection is reused with an added reference, otherwise a fresh session bus
  // reference is taken. The reply callback drops it in either case.
  GDBusConnection* connection = bus_ ? G_DBUS_CONNECTION(g_object_ref(bus_->connection))
                                     : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!connection)
    return false;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The desktop plays the game's own sound in place of its default one.
  if (!soundFile.empty())
    g_variant_builder_add(&hints, "{sv}", "sound-file", g_variant_new_string(soundFile.c_str()));
  // Sent without waiting for the answer: a notification service that is slow or hung must not
  // hold the UI thread (a blocking call waits up to 25 s), and nothing here needs the id.
  g_dbus_connection_call(
      connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss@asa{sv}i)", "Ardenvale", 0u, "", title.c_str(), text.c_str(),
                    g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0), &hints, -1),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      // The connection is held until the answer or the time-out: the last
      // reference going away would close it before the call is sent.
      [](GObject* source, GAsyncResult* result, gpointer) {
        // The reply is only released. A failed or timed-out notification is never reported.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply)
          g_variant_unref(reply);
        g_object_unref(source);
      },
      nullptr);
  // True means the request was sent, not that a notification was shown.
  return true;
}

void StatusNotifierTray::remove() {
  // Giving up the name is what tells the tray host the icon is gone.
  bus_.reset();
  busName_.clear();
  hostPresent_ = false;
  // A fresh token expires every weak copy held by queued tasks and open menus, so their callbacks
  // are dropped.
  alive_ = std::make_shared<char>(0);
}

void StatusNotifierTray::setHostPresent(bool present) {
  // Only real changes are reported, so a repeated appearance does not call onHostChange twice.
  if (present == hostPresent_)
    return;
  hostPresent_ = present;
  std::weak_ptr<char> alive = alive_;
  // The callback runs later on the UI thread, outside the D-Bus handler, and is skipped if the
  // tray was removed in between.
  postUiTask([this, alive, present] {
    if (!alive.expired() && onHostChange)
      onHostChange(present);
  });
}

void StatusNotifierTray::defer(bool activate, unsigned id) {
  std::weak_ptr<char> alive = alive_;
  postUiTask([this, alive, activate, id] {
    // An expired token means remove ran after the event was queued, so the event is discarded.
    if (alive.expired())
      return;
    if (activate && onActivate)
      onActivate();
    else if (!activate && onCommand)
      onCommand(id);
  });
}

}  // namespace ui
