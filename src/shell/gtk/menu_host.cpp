#include "shell/gtk/menu_host.hpp"

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/labels.hpp"
#include "shell/gtk/sni_tray.hpp"

#include <algorithm>
#include <cmath>

namespace hub::gtk {
namespace {

// What an item's "activate" handler needs; freed with the item's widget.
struct ItemData {
    GtkMenuHost* host;
    std::shared_ptr<MenuNode> node;
};

// GTK key names for the keys an accelerator may name; letters and digits are their own lower case.
const char* gdk_key_name(const std::string& key) {
    static const std::pair<const char*, const char*> k_names[] = {
        {"Space", "space"},        {"Enter", "Return"}, {"Backspace", "BackSpace"}, {"PageUp", "Page_Up"},
        {"PageDown", "Page_Down"}, {"Plus", "plus"},    {"Minus", "minus"},         {"Comma", "comma"},
        {"Period", "period"},      {"Slash", "slash"},
    };
    for (auto [name, gdk] : k_names) {
        if (key == name) {
            return gdk;
        }
    }
    return nullptr;
}

void show_accelerator(GtkWidget* item, const Accelerator& accelerator) {
    std::string name = accelerator.key;
    if (const char* gdk = gdk_key_name(name)) {
        name = gdk;
    } else if (name.size() == 1) {
        name = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(name[0]))));
    }
    guint key = gdk_keyval_from_name(name.c_str());
    int modifiers = (accelerator.ctrl ? GDK_CONTROL_MASK : 0) | (accelerator.alt ? GDK_MOD1_MASK : 0) |
                    (accelerator.shift ? GDK_SHIFT_MASK : 0) | (accelerator.super ? GDK_SUPER_MASK : 0);
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    if (key != GDK_KEY_VoidSymbol && GTK_IS_ACCEL_LABEL(label)) {
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, static_cast<GdkModifierType>(modifiers));
    }
}

GdkPixbuf* icon_pixbuf(const IconImage& icon, int size) {
    auto* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GObjectPtr<GdkPixbuf> full(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    g_bytes_unref(bytes);
    return gdk_pixbuf_scale_simple(full.get(), size, size, GDK_INTERP_BILINEAR);
}

} // namespace

GtkMenuHost::~GtkMenuHost() {
    close_popup();
}

GtkWidget* GtkMenuHost::build_item(const std::shared_ptr<MenuNode>& node) {
    if (node->kind == MenuKind::Predefined && node->predefined == PredefinedItem::Separator) {
        return gtk_separator_menu_item_new();
    }
    GtkWidget* item = nullptr;
    std::string text = literal_label(node->text);
    if (node->kind == MenuKind::Check) {
        item = gtk_check_menu_item_new_with_mnemonic(text.c_str());
        // Set before the handler is connected: setting the mark activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
    } else if (node->kind == MenuKind::Icon && node->icon && node->icon->width > 0) {
        item = gtk_menu_item_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GObjectPtr<GdkPixbuf> pixbuf(icon_pixbuf(*node->icon, 16));
        gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(pixbuf.get()));
        GtkWidget* label = gtk_accel_label_new(text.c_str());
        gtk_label_set_use_underline(GTK_LABEL(label), TRUE);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
        gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(item), box);
    } else {
        item = gtk_menu_item_new_with_mnemonic(text.c_str());
    }
    gtk_widget_set_sensitive(item, node->enabled);
    if (const auto& accelerator = node->accelerator; accelerator && node->kind != MenuKind::Icon) {
        show_accelerator(item, *accelerator);
    }
    if (node->has_items()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(node));
        return item;
    }
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* item_data = static_cast<ItemData*>(data);
            auto clicked = item_data->node; // the handler may rebuild the menu that owns item_data
            item_data->host->activate(*clicked);
        }),
        new ItemData{this, node}, [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); },
        GConnectFlags{});
    return item;
}

GtkWidget* GtkMenuHost::build_menu(const std::shared_ptr<MenuNode>& menu) {
    GtkWidget* widget = gtk_menu_new();
    for (const auto& item : menu->items) {
        gtk_menu_shell_append(GTK_MENU_SHELL(widget), build_item(item));
    }
    return widget;
}

void GtkMenuHost::activate(MenuNode& item) {
    if (item.kind != MenuKind::Predefined) {
        menu_item_clicked(m_app, item);
        return;
    }
    WebKitWebView* view = m_impl.view;
    GtkWindow* window = m_impl.window;
    if (view == nullptr || window == nullptr) {
        return;
    }
    auto edit = [view](const char* command) { webkit_web_view_execute_editing_command(view, command); };
    switch (item.predefined) {
    case PredefinedItem::Separator:
        break;
    case PredefinedItem::Copy:
        edit(WEBKIT_EDITING_COMMAND_COPY);
        break;
    case PredefinedItem::Cut:
        edit(WEBKIT_EDITING_COMMAND_CUT);
        break;
    case PredefinedItem::Paste:
        edit(WEBKIT_EDITING_COMMAND_PASTE);
        break;
    case PredefinedItem::SelectAll:
        edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
    case PredefinedItem::Undo:
        edit(WEBKIT_EDITING_COMMAND_UNDO);
        break;
    case PredefinedItem::Redo:
        edit(WEBKIT_EDITING_COMMAND_REDO);
        break;
    case PredefinedItem::Minimize:
        gtk_window_iconify(window);
        break;
    case PredefinedItem::Maximize:
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
        break;
    case PredefinedItem::CloseWindow:
    case PredefinedItem::Quit:
        // The user chose it: closing the main window ends the program.
        gtk_window_close(window);
        break;
    }
}

void GtkMenuHost::close_popup() {
    // Forgotten first: destroying an open menu deactivates it, and the handler must not see it as ours.
    if (GtkWidget* popup = std::exchange(m_popup, nullptr)) {
        gtk_widget_destroy(popup);
    }
}

Result<void> GtkMenuHost::popup_menu(std::shared_ptr<MenuNode> menu, std::optional<WindowPoint> at) {
    if (m_impl.window == nullptr || m_impl.view == nullptr) {
        return fail("window not found");
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_impl.view));
    if (gdk == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(m_impl.view))) {
        return fail("the window is not shown");
    }
    close_popup();
    GtkWidget* popup = build_menu(menu);
    m_popup = popup;
    gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(m_impl.view), nullptr);
    // The menu is destroyed after it closes; an item's "activate" comes after "deactivate", so not at once.
    g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer data) {
                         auto* host = static_cast<GtkMenuHost*>(data);
                         if (host->m_popup == GTK_WIDGET(shell)) {
                             host->m_popup = nullptr;
                             g_idle_add(
                                 [](gpointer widget) -> gboolean {
                                     gtk_widget_destroy(GTK_WIDGET(widget));
                                     return G_SOURCE_REMOVE;
                                 },
                                 shell);
                         }
                     }),
                     this);
    gtk_widget_show_all(popup);
    GdkRectangle rect{0, 0, 1, 1};
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (at) {
        // The point is in the view's coordinates; the view fills the window below any menu bar.
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(m_impl.view), &a);
        rect.x = static_cast<int>(std::lround(at->x)) +
                 (gtk_widget_get_has_window(GTK_WIDGET(m_impl.view)) ? 0 : a.x);
        rect.y = static_cast<int>(std::lround(at->y)) +
                 (gtk_widget_get_has_window(GTK_WIDGET(m_impl.view)) ? 0 : a.y);
    } else if (pointer != nullptr) {
        gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
    }
    // The page asks from a bridge call, not from an input event GTK is handling, so GTK has no event
    // to take the pointer grab from: hand it a press of the pointer at the menu's place.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.x = rect.x;
    trigger->button.y = rect.y;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    if (pointer != nullptr) {
        gdk_event_set_device(trigger, pointer);
    }
    gtk_menu_popup_at_rect(GTK_MENU(popup), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
    gdk_event_free(trigger);
    return {};
}

void GtkMenuHost::rebuild_menu_bar() {
    if (m_menu_bar != nullptr) {
        gtk_widget_destroy(m_menu_bar);
        m_menu_bar = nullptr;
    }
    if (!m_window_menu || m_impl.box == nullptr) {
        return;
    }
    m_menu_bar = gtk_menu_bar_new();
    for (const auto& item : m_window_menu->items) {
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu_bar), build_item(item));
    }
    gtk_box_pack_start(GTK_BOX(m_impl.box), m_menu_bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(m_impl.box), m_menu_bar, 0);
    gtk_widget_show_all(m_menu_bar);
}

Result<std::shared_ptr<MenuNode>> GtkMenuHost::set_window_menu(std::shared_ptr<MenuNode> menu) {
    if (m_impl.window == nullptr) {
        return fail("window not found");
    }
    auto previous = std::exchange(m_window_menu, std::move(menu));
    rebuild_menu_bar();
    return previous;
}

Result<std::unique_ptr<NativeTray>> GtkMenuHost::create_tray(TrayIcon& icon) {
    return SniTray::create(*this, m_app, icon);
}

void GtkMenuHost::menus_changed() {
    if (m_window_menu) {
        rebuild_menu_bar();
    }
    for (auto* tray : m_trays) {
        tray->update();
    }
}

void GtkMenuHost::clear() {
    close_popup();
    m_window_menu.reset();
    rebuild_menu_bar();
}

} // namespace hub::gtk
