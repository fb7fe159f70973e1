#include "plugins/menu/menu_commands.hpp"

#include "bridge/call_args.hpp"

#include <cmath>
#include <functional>

namespace hub {
namespace {

constexpr std::string_view k_not_supported = "not supported on this platform";

// Everything a command needs, and the shape of its arguments' errors.
struct Context {
    MenuResources& resources;
    MenuHost& host;
    const Caller& caller;
    CommandCall& call;
    std::string_view command;

    std::unexpected<std::string> bad(std::string_view key, std::string_view expected) const {
        return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                    "`: expected " + std::string(expected));
    }

    Result<std::uint64_t> rid(const char* key = "rid") const {
        const Json* value = call_argument(call, key);
        if (value == nullptr || !value->is_number_unsigned()) {
            return bad(key, "a resource id");
        }
        return value->get<std::uint64_t>();
    }
    Result<std::shared_ptr<MenuNode>> node(const char* key = "rid") const {
        auto id = rid(key);
        if (!id) {
            return std::unexpected(id.error());
        }
        return resources.menu(caller, *id);
    }
    Result<std::shared_ptr<TrayIcon>> tray() const {
        auto id = rid();
        if (!id) {
            return std::unexpected(id.error());
        }
        return resources.tray(caller, *id);
    }
    Result<bool> flag(const char* key) const {
        const Json* value = call_argument(call, key);
        if (value == nullptr || !value->is_boolean()) {
            return bad(key, "true or false");
        }
        return value->get<bool>();
    }
    // A string, or null/absent for nothing.
    Result<std::optional<std::string>> optional_text(const char* key) const {
        const Json* value = call_argument(call, key);
        if (value == nullptr || value->is_null()) {
            return std::optional<std::string>();
        }
        if (!value->is_string()) {
            return bad(key, "a string or null");
        }
        return std::optional<std::string>(value->get<std::string>());
    }
    Result<std::string> text(const char* key) const {
        const Json* value = call_argument(call, key);
        if (value == nullptr || !value->is_string()) {
            return bad(key, "a string");
        }
        return value->get<std::string>();
    }
    // An image resource, or null/absent for none.
    Result<std::shared_ptr<const IconImage>> icon(const Json* value, std::string_view key) const {
        if (value == nullptr || value->is_null()) {
            return std::shared_ptr<const IconImage>();
        }
        if (!value->is_number_unsigned()) {
            return bad(key, "an image resource id or null");
        }
        return resources.image(caller, value->get<std::uint64_t>());
    }
};

using Body = std::function<Result<Json>(Context&)>;

std::string kind_text(const MenuNode& node) {
    return std::string(menu_kind_name(node.kind));
}

// Makes a node from the options {id, text, enabled, checked, accelerator, icon, item, items}; nested
// items are option objects with a "kind", or resource ids of existing items.
Result<std::shared_ptr<MenuNode>> make_node(Context& c, MenuKind kind, const Json& options, int depth);

Result<std::vector<std::shared_ptr<MenuNode>>> item_list(Context& c, const Json* value, std::string_view key,
                                                         int depth) {
    std::vector<std::shared_ptr<MenuNode>> items;
    if (value == nullptr) {
        return c.bad(key, "a list of items");
    }
    const Json list = value->is_array() ? *value : Json::array({*value});
    if (list.size() > k_max_menu_items) {
        return c.bad(key, "at most " + std::to_string(k_max_menu_items) + " items");
    }
    for (const auto& entry : list) {
        if (entry.is_number_unsigned()) {
            auto node = c.resources.menu(c.caller, entry.get<std::uint64_t>());
            if (!node) {
                return std::unexpected(node.error());
            }
            items.push_back(*node);
            continue;
        }
        if (!entry.is_object()) {
            return c.bad(key, "items as resource ids or {\"kind\": ...} objects");
        }
        auto kind_it = entry.find("kind");
        auto kind = kind_it != entry.end() && kind_it->is_string()
                        ? parse_menu_kind(kind_it->get<std::string>())
                        : std::nullopt;
        if (!kind) {
            return c.bad(key,
                         "every new item to name its kind: Submenu, MenuItem, Check, Icon or Predefined");
        }
        auto node = make_node(c, *kind, entry, depth + 1);
        if (!node) {
            return std::unexpected(node.error());
        }
        items.push_back(*node);
    }
    return items;
}

// Records the resource id the page's table gave an object; it is also the object's id when the page
// named none.
template <class Object> void name_by_rid(Object& object, std::uint64_t rid) {
    object.rid = rid;
    if (object.id.empty()) {
        object.id = std::to_string(rid);
    }
}

// The ids one call gives to new nodes, all or nothing: a call that fails afterwards (the table full
// part-way, an item that cannot go where it was asked) takes them back, so the page's table and its
// menus stay as they were.
class NewIds {
public:
    explicit NewIds(Context& c) : m_c(c) {}

    // Gives the node and everything under it that has none a resource id in the page's table.
    Result<void> add_tree(const std::shared_ptr<MenuNode>& node) {
        if (node->rid == 0) {
            auto rid = m_c.resources.add_menu(m_c.caller, node);
            if (!rid) {
                return std::unexpected(rid.error());
            }
            m_named.push_back({node.get(), node->id.empty()});
            name_by_rid(*node, *rid);
        }
        for (const auto& item : node->items) {
            if (auto added = add_tree(item); !added) {
                return added;
            }
        }
        return {};
    }

    // The table forgets every id given, and the nodes are as they were before.
    void take_back() {
        for (auto [node, named_by_rid] : m_named) {
            m_c.resources.close(m_c.caller, node->rid);
            node->rid = 0;
            if (named_by_rid) {
                node->id.clear();
            }
        }
        m_named.clear();
    }

private:
    Context& m_c;
    std::vector<std::pair<MenuNode*, bool>> m_named; // and whether its id came from the rid
};

// An option the page gave a value to: absent and null are alike.
const Json* given(const Json& options, const char* key) {
    auto it = options.find(key);
    return it == options.end() || it->is_null() ? nullptr : &*it;
}

// The page's own id for a menu item or a tray icon, when it gave one.
Result<std::optional<std::string>> page_id(Context& c, const Json& options) {
    const Json* id = given(options, "id");
    if (id == nullptr) {
        return std::nullopt;
    }
    if (!id->is_string() || id->get_ref<const std::string&>().empty()) {
        return c.bad("id", "a non-empty string");
    }
    return id->get<std::string>();
}

Result<std::shared_ptr<MenuNode>> make_node(Context& c, MenuKind kind, const Json& options, int depth) {
    constexpr int k_max_depth = 16;
    if (depth > k_max_depth) {
        return c.bad("options", "menus nested at most " + std::to_string(k_max_depth) + " deep");
    }
    if (!options.is_object()) {
        return c.bad("options", "an object");
    }
    auto node = std::make_shared<MenuNode>();
    node->kind = kind;
    auto field = [&](const char* key) { return given(options, key); };
    auto id = page_id(c, options);
    if (!id) {
        return std::unexpected(id.error());
    }
    node->id = id->value_or("");
    if (const Json* text = field("text")) {
        if (!text->is_string()) {
            return c.bad("text", "a string");
        }
        node->text = text->get<std::string>();
    }
    for (auto [key, out] : {std::pair{"enabled", &node->enabled}, std::pair{"checked", &node->checked}}) {
        if (const Json* value = field(key)) {
            if (!value->is_boolean()) {
                return c.bad(key, "true or false");
            }
            *out = value->get<bool>();
        }
    }
    if (const Json* accelerator = field("accelerator")) {
        if (!accelerator->is_string()) {
            return c.bad("accelerator", "a string such as \"CmdOrCtrl+S\"");
        }
        auto parsed = parse_accelerator(accelerator->get<std::string>());
        if (!parsed) {
            return std::unexpected(parsed.error());
        }
        node->accelerator = *parsed;
        node->accelerator_text = accelerator->get<std::string>();
    }
    if (kind == MenuKind::Icon) {
        auto icon = c.icon(field("icon"), "icon");
        if (!icon) {
            return std::unexpected(icon.error());
        }
        node->icon = *icon;
    }
    if (kind == MenuKind::Predefined) {
        const Json* item = field("item");
        auto predefined =
            item && item->is_string() ? parse_predefined_item(item->get<std::string>()) : std::nullopt;
        if (!predefined) {
            return c.bad("item", "one of Separator, Copy, Cut, Paste, SelectAll, Undo, Redo, Minimize, "
                                 "Maximize, CloseWindow, Quit");
        }
        node->predefined = *predefined;
        if (node->text.empty()) {
            node->text = predefined_item_name(*predefined);
        }
    }
    if (node->has_items()) {
        if (const Json* items = field("items")) {
            auto list = item_list(c, items, "items", depth);
            if (!list) {
                return std::unexpected(list.error());
            }
            if (auto added = insert_menu_items(*node, *list, 0); !added) {
                return std::unexpected(added.error());
            }
        }
    }
    return node;
}

Result<Json> new_menu(Context& c) {
    const Json* kind_value = call_argument(c.call, "kind");
    auto kind = kind_value && kind_value->is_string() ? parse_menu_kind(kind_value->get<std::string>())
                                                      : std::nullopt;
    if (!kind) {
        return c.bad("kind", "one of Menu, Submenu, MenuItem, Check, Icon, Predefined");
    }
    const Json* options = call_argument(c.call, "options");
    auto node = make_node(c, *kind, options ? *options : Json::object(), 0);
    if (!node) {
        return std::unexpected(node.error());
    }
    if (auto checked = check_menu_limits(**node, {}, c.resources.menus(c.caller)); !checked) {
        return std::unexpected(checked.error());
    }
    NewIds ids(c);
    if (auto added = ids.add_tree(*node); !added) {
        ids.take_back();
        return std::unexpected(added.error());
    }
    return (*node)->summary();
}

// append, prepend and insert.
Body add_items(bool at_end, bool at_position) {
    return [at_end, at_position](Context& c) -> Result<Json> {
        auto menu = c.node();
        if (!menu) {
            return std::unexpected(menu.error());
        }
        auto items = item_list(c, call_argument(c.call, "items"), "items", 1);
        if (!items) {
            return std::unexpected(items.error());
        }
        std::size_t position = at_end ? (*menu)->items.size() : 0;
        if (at_position) {
            const Json* value = call_argument(c.call, "position");
            if (value == nullptr || !value->is_number_unsigned()) {
                return c.bad("position", "a position from 0 to the number of items");
            }
            position = value->get<std::size_t>();
        }
        // Ids first: the table may be full, and a menu must never show items the page cannot name.
        NewIds ids(c);
        for (const auto& item : *items) {
            if (auto added = ids.add_tree(item); !added) {
                ids.take_back();
                return std::unexpected(added.error());
            }
        }
        if (auto added = insert_menu_items(**menu, *items, position, c.resources.menus(c.caller)); !added) {
            ids.take_back();
            return std::unexpected(added.error());
        }
        c.host.menus_changed();
        return Json(nullptr);
    };
}

Result<Json> remove_item(Context& c) {
    auto menu = c.node();
    auto item = menu ? c.node("item") : menu;
    if (!item) {
        return std::unexpected(item.error());
    }
    if (!remove_menu_item(**menu, **item)) {
        return fail("item " + std::to_string((*item)->rid) + " is not in menu " +
                    std::to_string((*menu)->rid));
    }
    c.host.menus_changed();
    return Json(nullptr);
}

Result<Json> remove_at(Context& c) {
    auto menu = c.node();
    if (!menu) {
        return std::unexpected(menu.error());
    }
    const Json* value = call_argument(c.call, "position");
    if (value == nullptr || !value->is_number_unsigned()) {
        return c.bad("position", "a position from 0");
    }
    auto position = value->get<std::size_t>();
    auto& items = (*menu)->items;
    if (position >= items.size()) {
        return Json(nullptr);
    }
    auto removed = items[position];
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
    c.host.menus_changed();
    return removed->summary();
}

// A command on one node, for the kinds that have the property.
Body on_node(const std::function<bool(const MenuNode&)>& applies, const std::string& what,
             const std::function<Result<Json>(Context&, MenuNode&)>& body) {
    return [applies, what, body](Context& c) -> Result<Json> {
        auto node = c.node();
        if (!node) {
            return std::unexpected(node.error());
        }
        if (!applies(**node)) {
            return fail("a " + kind_text(**node) + " has no " + what);
        }
        return body(c, **node);
    };
}

bool has_text(const MenuNode& n) {
    return n.kind != MenuKind::Menu;
}
bool is_item(const MenuNode& n) {
    return n.kind != MenuKind::Menu && n.kind != MenuKind::Predefined;
}

Result<Json> popup(Context& c) {
    auto menu = c.node();
    if (!menu) {
        return std::unexpected(menu.error());
    }
    if (!(*menu)->has_items()) {
        return fail("only a Menu or a Submenu can pop up, not a " + kind_text(**menu));
    }
    std::optional<WindowPoint> at;
    if (const Json* value = call_argument(c.call, "at"); value != nullptr && !value->is_null()) {
        constexpr double k_limit = 1 << 24;
        auto coordinate = [&](const char* key) -> std::optional<double> {
            auto it = value->is_object() ? value->find(key) : value->end();
            if (!value->is_object() || it == value->end() || !it->is_number()) {
                return std::nullopt;
            }
            double number = it->get<double>();
            return std::isfinite(number) && std::fabs(number) <= k_limit ? std::optional(number)
                                                                         : std::nullopt;
        };
        auto x = coordinate("x");
        auto y = coordinate("y");
        if (!x || !y) {
            return c.bad("at",
                         "{\"x\": X, \"y\": Y} in the window's logical pixels, or null for the pointer");
        }
        at = WindowPoint{*x, *y};
    }
    if (auto shown = c.host.popup_menu(*menu, at); !shown) {
        return std::unexpected(shown.error());
    }
    return Json(nullptr);
}

// set_as_app_menu and set_as_window_menu: there is one window, and its menu bar is the app's menu.
Result<Json> set_window_menu(Context& c) {
    auto menu = c.node();
    if (!menu) {
        return std::unexpected(menu.error());
    }
    if ((*menu)->kind != MenuKind::Menu) {
        return fail("only a Menu can be a window's menu bar, not a " + kind_text(**menu));
    }
    auto previous = c.host.set_window_menu(*menu);
    if (!previous) {
        return std::unexpected(previous.error());
    }
    return *previous && *previous != *menu ? (*previous)->summary() : Json(nullptr);
}

Result<Json> new_tray(Context& c) {
    auto icon = std::make_shared<TrayIcon>();
    const Json* options_value = call_argument(c.call, "options");
    const Json options = options_value && !options_value->is_null() ? *options_value : Json::object();
    if (!options.is_object()) {
        return c.bad("options", "an object");
    }
    auto field = [&](const char* key) { return given(options, key); };
    auto id = page_id(c, options);
    if (!id) {
        return std::unexpected(id.error());
    }
    if (const std::optional<std::string>& wanted = *id; wanted.has_value()) {
        for (const auto& other : c.resources.trays(c.caller)) {
            if (other->id == *wanted) {
                return fail("a tray icon with id \"" + other->id + "\" already exists");
            }
        }
        icon->id = *wanted;
    }
    for (auto [key, out] : {std::pair{"tooltip", &icon->tooltip}, std::pair{"title", &icon->title},
                            std::pair{"tempDirPath", &icon->temp_dir}}) {
        if (const Json* value = field(key)) {
            if (!value->is_string()) {
                return c.bad(key, "a string or null");
            }
            *out = value->get<std::string>();
        }
    }
    for (auto [key, out] : {std::pair{"visible", &icon->visible},
                            std::pair{"showMenuOnLeftClick", &icon->menu_on_left_click}}) {
        if (const Json* value = field(key)) {
            if (!value->is_boolean()) {
                return c.bad(key, "true or false");
            }
            *out = value->get<bool>();
        }
    }
    auto image = c.icon(field("icon"), "icon");
    if (!image) {
        return std::unexpected(image.error());
    }
    icon->icon = *image;
    if (const Json* menu_id = field("menu")) {
        if (!menu_id->is_number_unsigned()) {
            return c.bad("menu", "a menu resource id or null");
        }
        auto menu = c.resources.menu(c.caller, menu_id->get<std::uint64_t>());
        if (!menu) {
            return std::unexpected(menu.error());
        }
        if (!(*menu)->has_items()) {
            return fail("a tray menu must be a Menu or a Submenu, not a " + kind_text(**menu));
        }
        icon->menu = *menu;
    }
    auto rid = c.resources.add_tray(c.caller, icon);
    if (!rid) {
        return std::unexpected(rid.error());
    }
    name_by_rid(*icon, *rid);
    auto native = c.host.create_tray(*icon);
    if (!native) {
        c.resources.close(c.caller, icon->rid);
        return std::unexpected(native.error());
    }
    icon->native = std::move(*native);
    return icon->summary();
}

// A setter of one tray property; the icon is shown again afterwards.
Body tray_setter(const std::function<Result<void>(Context&, TrayIcon&)>& set) {
    return [set](Context& c) -> Result<Json> {
        auto icon = c.tray();
        if (!icon) {
            return std::unexpected(icon.error());
        }
        if (auto done = set(c, **icon); !done) {
            return std::unexpected(done.error());
        }
        if ((*icon)->native) {
            (*icon)->native->update();
        }
        return Json(nullptr);
    };
}

Result<void> set_text_field(Context& c, const char* key, std::optional<std::string>& out) {
    auto value = c.optional_text(key);
    if (!value) {
        return std::unexpected(value.error());
    }
    out = *value;
    return {};
}

} // namespace

void register_menu_commands(PluginRegistry& registry, MenuResources& resources, MenuHost& host) {
    auto add = [&](std::string_view group, std::string_view name, const Body& body) {
        std::string command(name);
        registry.add("plugin:" + std::string(group) + "|" + command,
                     [&resources, &host, command, body](AppHandle&, const Caller& caller, CommandCall& call) {
                         Context c{resources, host, caller, call, command};
                         auto answer = body(c);
                         if (answer) {
                             call.answer->resolve(*answer);
                         } else {
                             call.answer->reject(answer.error());
                         }
                     });
    };
    auto unsupported = [](Context&) -> Result<Json> { return fail(std::string(k_not_supported)); };

    // ---- menus ----
    add("menu", "new", new_menu);
    add("menu", "create_default", [](Context& c) -> Result<Json> {
        auto menu = default_menu();
        NewIds ids(c);
        if (auto added = ids.add_tree(menu); !added) {
            ids.take_back();
            return std::unexpected(added.error());
        }
        return menu->summary();
    });
    add("menu", "append", add_items(true, false));
    add("menu", "prepend", add_items(false, false));
    add("menu", "insert", add_items(false, true));
    add("menu", "remove", remove_item);
    add("menu", "remove_at", remove_at);
    add("menu", "items", [](Context& c) -> Result<Json> {
        auto menu = c.node();
        if (!menu) {
            return std::unexpected(menu.error());
        }
        if (!(*menu)->has_items()) {
            return fail("a " + kind_text(**menu) + " has no items");
        }
        Json out = Json::array();
        for (const auto& item : (*menu)->items) {
            out.push_back(item->summary());
        }
        return out;
    });
    add("menu", "get", [](Context& c) -> Result<Json> {
        auto menu = c.node();
        auto id = menu ? c.text("id") : Result<std::string>(std::unexpected(menu.error()));
        if (!id) {
            return std::unexpected(id.error());
        }
        auto found = find_menu_item(**menu, *id);
        return found ? found->summary() : Json(nullptr);
    });
    add("menu", "popup", popup);
    add("menu", "text",
        on_node(has_text, "text", [](Context&, MenuNode& n) -> Result<Json> { return Json(n.text); }));
    add("menu", "set_text", on_node(has_text, "text", [](Context& c, MenuNode& n) -> Result<Json> {
            auto text = c.text("text");
            if (!text) {
                return std::unexpected(text.error());
            }
            n.text = *text;
            c.host.menus_changed();
            return Json(nullptr);
        }));
    add("menu", "is_enabled", on_node(is_item, "enabled state", [](Context&, MenuNode& n) -> Result<Json> {
            return Json(n.enabled);
        }));
    // A setter of one of a node's marks, shown again at once.
    auto set_flag = [](const char* key, bool MenuNode::*field) {
        return [key, field](Context& c, MenuNode& n) -> Result<Json> {
            auto value = c.flag(key);
            if (!value) {
                return std::unexpected(value.error());
            }
            n.*field = *value;
            c.host.menus_changed();
            return Json(nullptr);
        };
    };
    add("menu", "set_enabled", on_node(is_item, "enabled state", set_flag("enabled", &MenuNode::enabled)));
    auto is_check = [](const MenuNode& n) { return n.kind == MenuKind::Check; };
    add("menu", "is_checked", on_node(is_check, "check mark", [](Context&, MenuNode& n) -> Result<Json> {
            return Json(n.checked);
        }));
    add("menu", "set_checked", on_node(is_check, "check mark", set_flag("checked", &MenuNode::checked)));
    auto has_accelerator = [](const MenuNode& n) {
        return n.kind == MenuKind::MenuItem || n.kind == MenuKind::Check || n.kind == MenuKind::Icon;
    };
    add("menu", "set_accelerator",
        on_node(has_accelerator, "accelerator", [](Context& c, MenuNode& n) -> Result<Json> {
            auto text = c.optional_text("accelerator");
            if (!text) {
                return std::unexpected(text.error());
            }
            if (!*text) {
                n.accelerator.reset();
                n.accelerator_text.clear();
            } else {
                auto parsed = parse_accelerator(**text);
                if (!parsed) {
                    return std::unexpected(parsed.error());
                }
                n.accelerator = *parsed;
                n.accelerator_text = **text;
            }
            c.host.menus_changed();
            return Json(nullptr);
        }));
    add("menu", "set_icon",
        on_node([](const MenuNode& n) { return n.kind == MenuKind::Icon; }, "icon",
                [](Context& c, MenuNode& n) -> Result<Json> {
                    auto icon = c.icon(call_argument(c.call, "icon"), "icon");
                    if (!icon) {
                        return std::unexpected(icon.error());
                    }
                    n.icon = *icon;
                    c.host.menus_changed();
                    return Json(nullptr);
                }));
    // One window: its menu bar is the app menu as well as the window menu.
    add("menu", "set_as_app_menu", set_window_menu);
    add("menu", "set_as_window_menu", set_window_menu);
    add("menu", "set_as_help_menu_for_nsapp", unsupported);
    add("menu", "set_as_windows_menu_for_nsapp", unsupported);

    // ---- tray icons ----
    add("tray", "new", new_tray);
    add("tray", "get_by_id", [](Context& c) -> Result<Json> {
        auto id = c.text("id");
        if (!id) {
            return std::unexpected(id.error());
        }
        for (const auto& icon : c.resources.trays(c.caller)) {
            if (icon->id == *id) {
                return icon->summary();
            }
        }
        return Json(nullptr);
    });
    add("tray", "remove_by_id", [](Context& c) -> Result<Json> {
        auto id = c.text("id");
        if (!id) {
            return std::unexpected(id.error());
        }
        for (const auto& icon : c.resources.trays(c.caller)) {
            if (icon->id == *id) {
                c.resources.close(c.caller, icon->rid);
                return Json(true);
            }
        }
        return Json(false);
    });
    add("tray", "set_icon", tray_setter([](Context& c, TrayIcon& t) -> Result<void> {
            auto icon = c.icon(call_argument(c.call, "icon"), "icon");
            if (!icon) {
                return std::unexpected(icon.error());
            }
            t.icon = *icon;
            return {};
        }));
    add("tray", "set_menu", tray_setter([](Context& c, TrayIcon& t) -> Result<void> {
            const Json* value = call_argument(c.call, "menu");
            if (value == nullptr || value->is_null()) {
                t.menu.reset();
                return {};
            }
            auto menu = c.node("menu");
            if (!menu) {
                return std::unexpected(menu.error());
            }
            if (!(*menu)->has_items()) {
                return fail("a tray menu must be a Menu or a Submenu, not a " + kind_text(**menu));
            }
            t.menu = *menu;
            return {};
        }));
    add("tray", "set_tooltip",
        tray_setter([](Context& c, TrayIcon& t) { return set_text_field(c, "tooltip", t.tooltip); }));
    add("tray", "set_title",
        tray_setter([](Context& c, TrayIcon& t) { return set_text_field(c, "title", t.title); }));
    add("tray", "set_temp_dir_path",
        tray_setter([](Context& c, TrayIcon& t) { return set_text_field(c, "path", t.temp_dir); }));
    add("tray", "set_visible", tray_setter([](Context& c, TrayIcon& t) -> Result<void> {
            auto visible = c.flag("visible");
            if (!visible) {
                return std::unexpected(visible.error());
            }
            t.visible = *visible;
            return {};
        }));
    add("tray", "set_show_menu_on_left_click", tray_setter([](Context& c, TrayIcon& t) -> Result<void> {
            auto on_left = c.flag("onLeftClick");
            if (!on_left) {
                return std::unexpected(on_left.error());
            }
            t.menu_on_left_click = *on_left;
            return {};
        }));
    add("tray", "set_icon_as_template", unsupported);
    add("tray", "set_icon_with_as_template", unsupported);
}

Json TrayIcon::summary() const {
    Json out = Json::object();
    out["rid"] = rid;
    out["id"] = id;
    return out;
}

void menu_item_clicked(AppHandle& app, MenuNode& item) {
    if (item.kind == MenuKind::Check) {
        item.checked = !item.checked;
    }
    Json payload = Json::object();
    payload["id"] = item.id;
    payload["rid"] = item.rid;
    app.emit(k_menu_event, payload);
}

void tray_clicked(AppHandle& app, const TrayIcon& icon, std::string_view type, std::string_view button, int x,
                  int y) {
    Json payload = Json::object();
    payload["id"] = icon.id;
    payload["rid"] = icon.rid;
    payload["type"] = std::string(type);
    payload["button"] = std::string(button);
    payload["position"] = Json{{"x", x}, {"y", y}};
    app.emit(k_tray_event, payload);
}

} // namespace hub
