#include "shell/gtk/sni_tray.hpp"

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/labels.hpp"

#include <algorithm>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

namespace hub::gtk {
namespace {

constexpr const char* k_item_path = "/StatusNotifierItem";
constexpr const char* k_menu_path = "/MenuBar";
constexpr const char* k_item_interface = "org.kde.StatusNotifierItem";
constexpr const char* k_menu_interface = "com.canonical.dbusmenu";
constexpr const char* k_watcher = "org.kde.StatusNotifierWatcher";
// Ids in one group call beyond the menu's own items that are still read (and reported unknown).
constexpr std::size_t k_max_unknown_ids = 64;

constexpr const char* k_introspection = R"xml(<node>
<interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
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
    <arg name="updatedProps" type="a(ia{sv})"/>
    <arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
</interface>
</node>)xml";

GDBusNodeInfo* introspection() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
    return info;
}

// Pixmaps on the bus are ARGB32 in network byte order: A, R, G, B for each pixel.
GVariant* pixmaps(const std::shared_ptr<const IconImage>& icon) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (icon && icon->width > 0 && icon->height > 0) {
        std::vector<std::uint8_t> argb(icon->rgba.size());
        for (std::size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
            argb[i] = icon->rgba[i + 3];
            argb[i + 1] = icon->rgba[i];
            argb[i + 2] = icon->rgba[i + 1];
            argb[i + 3] = icon->rgba[i + 2];
        }
        g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon->width),
                              static_cast<gint32>(icon->height),
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    }
    return g_variant_builder_end(&builder);
}

// An item's icon for dbusmenu: PNG bytes.
GVariant* png_bytes(const IconImage& icon) {
    auto* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GObjectPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    g_bytes_unref(bytes);
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr)) {
        return nullptr;
    }
    GVariant* out = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, buffer, size, 1);
    g_free(buffer);
    return out;
}

const char* dbus_key_name(const Accelerator& a) {
    static const std::pair<const char*, const char*> k_names[] = {
        {"Space", "space"},        {"Enter", "Return"}, {"Backspace", "BackSpace"}, {"PageUp", "Page_Up"},
        {"PageDown", "Page_Down"}, {"Plus", "plus"},    {"Minus", "minus"},         {"Comma", "comma"},
        {"Period", "period"},      {"Slash", "slash"},
    };
    for (auto [name, dbus] : k_names) {
        if (a.key == name) {
            return dbus;
        }
    }
    return a.key.c_str();
}

} // namespace

Result<std::unique_ptr<NativeTray>> SniTray::create(GtkMenuHost& host, AppHandle& app, TrayIcon& icon) {
    std::unique_ptr<SniTray> tray(new SniTray(host, app, icon));
    if (auto started = tray->start(); !started) {
        return std::unexpected(started.error());
    }
    host.m_trays.push_back(tray.get());
    return std::unique_ptr<NativeTray>(std::move(tray));
}

Result<void> SniTray::start() {
    // A connection of its own: each icon is a bus name with the item and its menu at the paths hosts
    // look for, so several icons cannot share one connection's objects.
    GError* error = nullptr;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (address) {
        m_bus = g_dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    }
    if (m_bus == nullptr) {
        GErrorPtr owned(error);
        return fail(std::string("cannot show a tray icon: no session bus (") +
                    (owned ? owned->message : "unknown error") + ")");
    }
    index_menu();
    encode_icon();
    static const GDBusInterfaceVTable item_vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
           GDBusMethodInvocation* invocation,
           gpointer data) { static_cast<SniTray*>(data)->item_method(method, args, invocation); },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer data) -> GVariant* { return static_cast<SniTray*>(data)->item_property(name); },
        nullptr,
        {}};
    static const GDBusInterfaceVTable menu_vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
           GDBusMethodInvocation* invocation,
           gpointer data) { static_cast<SniTray*>(data)->menu_method(method, args, invocation); },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer data) -> GVariant* { return static_cast<SniTray*>(data)->menu_property(name); },
        nullptr,
        {}};
    m_item_object = g_dbus_connection_register_object(
        m_bus, k_item_path, g_dbus_node_info_lookup_interface(introspection(), k_item_interface),
        &item_vtable, this, nullptr, &error);
    if (m_item_object == 0) {
        GErrorPtr owned(error);
        return fail(std::string("cannot show a tray icon: ") + (owned ? owned->message : "unknown error"));
    }
    m_menu_object = g_dbus_connection_register_object(
        m_bus, k_menu_path, g_dbus_node_info_lookup_interface(introspection(), k_menu_interface),
        &menu_vtable, this, nullptr, &error);
    if (m_menu_object == 0) {
        GErrorPtr owned(error);
        return fail(std::string("cannot show a tray icon: ") + (owned ? owned->message : "unknown error"));
    }
    m_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(m_icon.rid);
    // Asked for and answered before the call is: an icon whose name someone else holds could never be
    // shown, and the page is told so. The bus answers at once; the wait is bounded all the same.
    constexpr guint32 k_do_not_queue = 4;
    constexpr guint32 k_primary_owner = 1;
    constexpr int k_request_timeout_ms = 5000;
    GVariantPtr reply(g_dbus_connection_call_sync(
        m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", m_name.c_str(), k_do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        k_request_timeout_ms, nullptr, &error));
    if (!reply) {
        GErrorPtr owned(error);
        return fail("cannot show a tray icon: the bus name " + m_name + " cannot be owned (" +
                    (owned ? owned->message : "unknown error") + ")");
    }
    guint32 outcome = 0;
    g_variant_get(reply.get(), "(u)", &outcome);
    if (outcome != k_primary_owner) {
        return fail("cannot show a tray icon: the bus name " + m_name + " is taken");
    }
    m_name_owned = true;
    m_watch = g_bus_watch_name_on_connection(
        m_bus, k_watcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            auto* self = static_cast<SniTray*>(data);
            self->m_watcher_present = true;
            self->register_with_watcher();
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            static_cast<SniTray*>(data)->m_watcher_present = false;
        },
        this, nullptr);
    return {};
}

SniTray::~SniTray() {
    auto& trays = m_host.m_trays;
    trays.erase(std::remove(trays.begin(), trays.end(), this), trays.end());
    if (m_watch != 0) {
        g_bus_unwatch_name(m_watch);
    }
    // Releasing the name is what takes the icon off the desktop: the watcher follows its owner. Closing
    // the connection below releases it too; saying so first keeps the order plain.
    if (m_name_owned) {
        g_dbus_connection_call(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ReleaseName", g_variant_new("(s)", m_name.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    if (m_bus != nullptr) {
        if (m_item_object != 0) {
            g_dbus_connection_unregister_object(m_bus, m_item_object);
        }
        if (m_menu_object != 0) {
            g_dbus_connection_unregister_object(m_bus, m_menu_object);
        }
        g_dbus_connection_close(m_bus, nullptr, nullptr, nullptr);
        g_object_unref(m_bus);
    }
}

void SniTray::register_with_watcher() {
    if (!m_name_owned || !m_watcher_present) {
        return;
    }
    g_dbus_connection_call(m_bus, k_watcher, "/StatusNotifierWatcher", k_watcher,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", m_name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void SniTray::emit_signal(const char* path, const char* interface, const char* name, GVariant* args) {
    g_dbus_connection_emit_signal(m_bus, nullptr, path, interface, name, args, nullptr);
}

void SniTray::update() {
    index_menu();
    encode_icon();
    ++m_revision;
    emit_signal(k_item_path, k_item_interface, "NewTitle", nullptr);
    emit_signal(k_item_path, k_item_interface, "NewIcon", nullptr);
    emit_signal(k_item_path, k_item_interface, "NewToolTip", nullptr);
    emit_signal(k_item_path, k_item_interface, "NewStatus",
                g_variant_new("(s)", m_icon.visible ? "Active" : "Passive"));
    emit_signal(k_menu_path, k_menu_interface, "LayoutUpdated", g_variant_new("(ui)", m_revision, 0));
}

GVariant* SniTray::item_property(const char* name) {
    std::string_view n(name);
    if (n == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (n == "Id") {
        return g_variant_new_string((m_app.config().identifier + "-" + m_icon.id).c_str());
    }
    if (n == "Title") {
        return g_variant_new_string(m_icon.title ? m_icon.title->c_str()
                                                 : m_app.config().product_name.c_str());
    }
    if (n == "Status") {
        // A hidden icon is "Passive": the host may tuck it away.
        return g_variant_new_string(m_icon.visible ? "Active" : "Passive");
    }
    if (n == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (n == "IconPixmap") {
        return g_variant_ref(m_pixmaps.get());
    }
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") {
        return pixmaps(nullptr);
    }
    if (n == "ToolTip") {
        GVariant* empty = pixmaps(nullptr);
        return g_variant_new("(s@a(iiay)ss)", "", empty, m_icon.tooltip ? m_icon.tooltip->c_str() : "", "");
    }
    if (n == "ItemIsMenu") {
        return g_variant_new_boolean(m_icon.menu_on_left_click && m_icon.menu != nullptr);
    }
    if (n == "Menu") {
        return g_variant_new_object_path(k_menu_path);
    }
    return g_variant_new_string(""); // the icon names: the icon travels as pixels
}

void SniTray::item_method(const char* method, GVariant* args, GDBusMethodInvocation* invocation) {
    std::string_view m(method);
    if (m == "Scroll") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(args, "(ii)", &x, &y);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const char* button = m == "Activate" ? "Left" : m == "SecondaryActivate" ? "Middle" : "Right";
    tray_clicked(m_app, m_icon, "Click", button, x, y);
}

void SniTray::encode_icon() {
    m_pixmaps.reset(g_variant_ref_sink(pixmaps(m_icon.icon)));
}

void SniTray::index_menu() {
    m_items.clear();
    m_ends.clear();
    m_item_icons.clear();
    constexpr std::size_t k_max_items = 10000;
    // Depth first, so an item's subtree follows it; a submenu shown twice gets ids in each place.
    auto add = [&](auto& self, const std::shared_ptr<MenuNode>& node) -> void {
        std::size_t index = m_items.size();
        m_items.push_back(node);
        m_ends.push_back(0);
        if (node) {
            for (const auto& item : node->items) {
                if (m_items.size() >= k_max_items) {
                    break;
                }
                self(self, item);
            }
        }
        m_ends[index] = m_items.size();
    };
    add(add, m_icon.menu); // id 0: the root, possibly none
}

GVariant* SniTray::item_properties(int id) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    if (id == 0) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&props);
    }
    const auto& node = *m_items[static_cast<std::size_t>(id)];
    if (node.kind == MenuKind::Predefined && node.predefined == PredefinedItem::Separator) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
        return g_variant_builder_end(&props);
    }
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(literal_label(node.text).c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(node.enabled));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    if (node.kind == MenuKind::Check) {
        g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(node.checked ? 1 : 0));
    }
    if (node.has_items()) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    if (node.accelerator) {
        GVariantBuilder keys;
        g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
        const auto& a = *node.accelerator;
        for (auto [on, name] : {std::pair{a.ctrl, "Control"}, std::pair{a.alt, "Alt"},
                                std::pair{a.shift, "Shift"}, std::pair{a.super, "Super"}}) {
            if (on) {
                g_variant_builder_add(&keys, "s", name);
            }
        }
        g_variant_builder_add(&keys, "s", dbus_key_name(a));
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
        g_variant_builder_add_value(&shortcut, g_variant_builder_end(&keys));
        g_variant_builder_add(&props, "{sv}", "shortcut", g_variant_builder_end(&shortcut));
    }
    if (node.kind == MenuKind::Icon && node.icon && node.icon->width > 0) {
        // Encoded once per menu change, however often hosts ask.
        auto& png = m_item_icons[node.icon];
        if (!png) {
            if (GVariant* encoded = png_bytes(*node.icon)) {
                png.reset(g_variant_ref_sink(encoded));
            }
        }
        if (png) {
            g_variant_builder_add(&props, "{sv}", "icon-data", png.get()); // takes a reference
        }
    }
    return g_variant_builder_end(&props);
}

GVariant* SniTray::layout(int id, int depth) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    auto index = static_cast<std::size_t>(id);
    if (depth != 0) {
        for (std::size_t child = index + 1; child < m_ends[index]; child = m_ends[child]) {
            g_variant_builder_add(&children, "v",
                                  layout(static_cast<int>(child), depth < 0 ? -1 : depth - 1));
        }
    }
    return g_variant_new("(i@a{sv}@av)", id, item_properties(id), g_variant_builder_end(&children));
}

GVariant* SniTray::menu_property(const char* name) {
    std::string_view n(name);
    if (n == "Version") {
        return g_variant_new_uint32(3);
    }
    if (n == "TextDirection") {
        return g_variant_new_string("ltr");
    }
    if (n == "Status") {
        return g_variant_new_string("normal");
    }
    return g_variant_new_strv(nullptr, 0); // IconThemePath
}

void SniTray::menu_method(const char* method, GVariant* args, GDBusMethodInvocation* invocation) {
    std::string_view m(method);
    auto known = [this](gint32 id) { return id >= 0 && static_cast<std::size_t>(id) < m_items.size(); };
    if (m == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = -1;
        g_variant_get(args, "(ii^a&s)", &parent, &depth, nullptr);
        if (!known(parent)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                       "no such menu item");
            return;
        }
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", m_revision, layout(parent, depth)));
        return;
    }
    if (m == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(args, "(ai^a&s)", &ids, nullptr);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        std::vector<bool> answered(m_items.size(), false);
        std::size_t read = 0;
        // Each item once, however often it is named, and no more names read than the menu has items.
        while (read++ < m_items.size() + k_max_unknown_ids && g_variant_iter_next(ids, "i", &id)) {
            if (known(id) && !answered[static_cast<std::size_t>(id)]) {
                answered[static_cast<std::size_t>(id)] = true;
                g_variant_builder_add(&out, "(i@a{sv})", id, item_properties(id));
            }
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
        return;
    }
    if (m == "GetProperty") {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(args, "(i&s)", &id, &name);
        GVariantPtr props(known(id) ? g_variant_ref_sink(item_properties(id)) : nullptr);
        GVariant* value = props ? g_variant_lookup_value(props.get(), name, nullptr) : nullptr;
        if (value == nullptr) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "com.canonical.dbusmenu.Error.UnknownProperty", "no such property");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
        return;
    }
    if (m == "Event" || m == "EventGroup") {
        std::vector<std::pair<gint32, std::string>> events;
        if (m == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get(args, "(i&svu)", &id, &event, nullptr, nullptr);
            events.emplace_back(id, event);
        } else {
            GVariantIter* group = nullptr;
            g_variant_get(args, "(a(isvu))", &group);
            gint32 id = 0;
            const gchar* event = nullptr;
            GVariant* data = nullptr;
            // One event per item: a click named twice in a group is one click. Reading stops after as
            // many events as the menu has items, plus a few unknown ones to report.
            std::vector<bool> seen(m_items.size(), false);
            std::size_t read = 0;
            while (read++ < m_items.size() + k_max_unknown_ids &&
                   g_variant_iter_next(group, "(i&svu)", &id, &event, &data, nullptr)) {
                if (!known(id) || !seen[static_cast<std::size_t>(id)]) {
                    events.emplace_back(id, event);
                }
                if (known(id)) {
                    seen[static_cast<std::size_t>(id)] = true;
                }
                g_variant_unref(data);
            }
            g_variant_iter_free(group);
        }
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        std::vector<std::shared_ptr<MenuNode>> clicked;
        for (const auto& [id, event] : events) {
            if (!known(id) || id == 0) {
                g_variant_builder_add(&errors, "i", id);
            } else if (event == "clicked" && m_items[static_cast<std::size_t>(id)]->enabled &&
                       !m_items[static_cast<std::size_t>(id)]->has_items()) {
                clicked.push_back(m_items[static_cast<std::size_t>(id)]);
            }
        }
        if (m == "Event") {
            g_variant_builder_clear(&errors);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        }
        // Last, and without this: activating an item may free the page's objects, this icon among them
        // (a Quit item closes the window).
        auto& host = m_host;
        for (const auto& node : clicked) {
            host.activate(*node);
        }
        if (std::any_of(clicked.begin(), clicked.end(),
                        [](const auto& n) { return n->kind == MenuKind::Check; })) {
            host.menus_changed();
        }
        return;
    }
    if (m == "AboutToShow") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        return;
    }
    if (m == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ai@ai)", g_variant_new("ai", nullptr), g_variant_new("ai", nullptr)));
        return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
}

} // namespace hub::gtk
