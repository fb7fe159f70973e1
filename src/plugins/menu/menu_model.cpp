#include "plugins/menu/menu_model.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace hub {
namespace {

constexpr std::array<std::pair<MenuKind, std::string_view>, 6> k_kinds{{
    {MenuKind::Menu, "Menu"},
    {MenuKind::Submenu, "Submenu"},
    {MenuKind::MenuItem, "MenuItem"},
    {MenuKind::Check, "Check"},
    {MenuKind::Icon, "Icon"},
    {MenuKind::Predefined, "Predefined"},
}};

constexpr std::array<std::pair<PredefinedItem, std::string_view>, 11> k_predefined{{
    {PredefinedItem::Separator, "Separator"},
    {PredefinedItem::Copy, "Copy"},
    {PredefinedItem::Cut, "Cut"},
    {PredefinedItem::Paste, "Paste"},
    {PredefinedItem::SelectAll, "SelectAll"},
    {PredefinedItem::Undo, "Undo"},
    {PredefinedItem::Redo, "Redo"},
    {PredefinedItem::Minimize, "Minimize"},
    {PredefinedItem::Maximize, "Maximize"},
    {PredefinedItem::CloseWindow, "CloseWindow"},
    {PredefinedItem::Quit, "Quit"},
}};

constexpr std::array<std::string_view, 20> k_named_keys{
    "Space",    "Tab", "Enter", "Backspace", "Delete", "Insert", "Escape", "Home",  "End",    "PageUp",
    "PageDown", "Up",  "Down",  "Left",      "Right",  "Plus",   "Minus",  "Comma", "Period", "Slash"};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The key part of an accelerator in its canonical spelling, or nothing.
std::optional<std::string> accelerator_key(std::string_view key) {
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
    }
    if (key.size() >= 2 && key.size() <= 3 && (key[0] == 'F' || key[0] == 'f') &&
        std::all_of(key.begin() + 1, key.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        int number = std::stoi(std::string(key.substr(1)));
        if (number >= 1 && number <= 24 && key[1] != '0') {
            return "F" + std::to_string(number);
        }
        return std::nullopt;
    }
    for (auto named : k_named_keys) {
        if (equals_ignoring_case(key, named)) {
            return std::string(named);
        }
    }
    return std::nullopt;
}

// The first of the items that is wanted or holds it somewhere below, or nothing. Each node is visited
// once over all the items: a submenu shared by many of them (or twice by one) is not walked again.
const MenuNode* first_holding(const std::vector<std::shared_ptr<MenuNode>>& items, const MenuNode& wanted) {
    std::unordered_set<const MenuNode*> seen;
    std::vector<const MenuNode*> stack;
    for (const auto& item : items) {
        stack.push_back(item.get());
        while (!stack.empty()) {
            const MenuNode* node = stack.back();
            stack.pop_back();
            if (node == &wanted) {
                return item.get();
            }
            if (!seen.insert(node).second) {
                continue;
            }
            for (const auto& below : node->items) {
                stack.push_back(below.get());
            }
        }
    }
    return nullptr;
}

// The size of menus as a native menu shows them, with some items about to be added to one of them.
// Each node is measured once and remembered, so a submenu that appears many times costs one visit.
class MenuMeasure {
public:
    struct Size {
        std::size_t items = 0; // every appearance of every node below, just past the page's limit at most
        std::size_t depth = 0; // levels of submenus below: 0 for an item or an empty menu
    };

    MenuMeasure(const MenuNode& grown, std::span<const std::shared_ptr<MenuNode>> added)
        : m_grown(grown), m_added(added) {}

    Size of(const MenuNode& node) {
        if (auto it = m_sizes.find(&node); it != m_sizes.end()) {
            return it->second;
        }
        Size size;
        auto count = [&](const MenuNode& item) {
            m_children.insert(&item);
            auto below = of(item);
            size.items = std::min(size.items + 1 + below.items, k_max_page_menu_items + 1);
            size.depth = std::max(size.depth, below.depth + 1);
        };
        for (const auto& item : node.items) {
            count(*item);
        }
        if (&node == &m_grown) {
            for (const auto& item : m_added) {
                count(*item);
            }
        }
        m_sizes.emplace(&node, size);
        return size;
    }

    // Whether a node measured sits inside another one measured.
    bool is_item(const MenuNode& node) const { return m_children.contains(&node); }

private:
    const MenuNode& m_grown;
    std::span<const std::shared_ptr<MenuNode>> m_added;
    std::unordered_map<const MenuNode*, Size> m_sizes;
    std::unordered_set<const MenuNode*> m_children;
};

std::string menu_name(const MenuNode& menu) {
    return menu.rid == 0 ? std::string("the new menu") : "menu " + std::to_string(menu.rid);
}

std::shared_ptr<MenuNode> predefined(PredefinedItem item, std::string text = {}) {
    auto node = std::make_shared<MenuNode>();
    node->kind = MenuKind::Predefined;
    node->predefined = item;
    node->text = text.empty() ? std::string(predefined_item_name(item)) : std::move(text);
    return node;
}

std::shared_ptr<MenuNode> submenu(std::string text, std::vector<std::shared_ptr<MenuNode>> items) {
    auto node = std::make_shared<MenuNode>();
    node->kind = MenuKind::Submenu;
    node->text = std::move(text);
    node->items = std::move(items);
    return node;
}

} // namespace

std::string_view menu_kind_name(MenuKind kind) {
    for (auto [value, name] : k_kinds) {
        if (value == kind) {
            return name;
        }
    }
    return "MenuItem";
}

std::optional<MenuKind> parse_menu_kind(std::string_view name) {
    for (auto [value, known] : k_kinds) {
        if (known == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<PredefinedItem> parse_predefined_item(std::string_view name) {
    for (auto [value, known] : k_predefined) {
        if (known == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::string_view predefined_item_name(PredefinedItem item) {
    for (auto [value, name] : k_predefined) {
        if (value == item) {
            return name;
        }
    }
    return "Separator";
}

std::string Accelerator::display_text() const {
    std::string out;
    if (ctrl) {
        out += "Ctrl+";
    }
    if (super) {
        out += "Super+";
    }
    if (alt) {
        out += "Alt+";
    }
    if (shift) {
        out += "Shift+";
    }
    return out + key;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
    auto refuse = [&](const std::string& why) {
        return fail("invalid accelerator \"" + std::string(text) + "\": " + why);
    };
    Accelerator out;
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto plus = text.find('+', start);
        // "Ctrl++" names the plus key: a "+" right at the end is the key itself.
        if (plus != std::string_view::npos && plus + 1 == text.size() && plus == start) {
            parts.push_back("Plus");
            break;
        }
        parts.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (plus == std::string_view::npos) {
            break;
        }
        start = plus + 1;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto part = parts[i];
        bool* flag = nullptr;
        if (equals_ignoring_case(part, "Ctrl") || equals_ignoring_case(part, "Control") ||
            equals_ignoring_case(part, "CmdOrCtrl") || equals_ignoring_case(part, "CommandOrControl")) {
            flag = &out.ctrl;
        } else if (equals_ignoring_case(part, "Cmd") || equals_ignoring_case(part, "Command") ||
                   equals_ignoring_case(part, "Super") || equals_ignoring_case(part, "Meta")) {
            flag = &out.super;
        } else if (equals_ignoring_case(part, "Alt") || equals_ignoring_case(part, "Option")) {
            flag = &out.alt;
        } else if (equals_ignoring_case(part, "Shift")) {
            flag = &out.shift;
        } else {
            return refuse("unknown modifier \"" + std::string(part) + "\"");
        }
        if (*flag) {
            return refuse("modifier \"" + std::string(part) + "\" given twice");
        }
        *flag = true;
    }
    auto key = accelerator_key(parts.back());
    if (!key) {
        return refuse(parts.back().empty() ? std::string("no key")
                                           : "unknown key \"" + std::string(parts.back()) + "\"");
    }
    out.key = *key;
    return out;
}

Json MenuNode::summary() const {
    Json out = Json::object();
    out["rid"] = rid;
    out["id"] = id;
    out["kind"] = std::string(menu_kind_name(kind));
    return out;
}

Result<void> check_menu_limits(const MenuNode& menu, std::span<const std::shared_ptr<MenuNode>> added,
                               std::span<const std::shared_ptr<MenuNode>> page_menus) {
    MenuMeasure measure(menu, added);
    auto within = [&](const MenuNode& node) -> Result<void> {
        auto size = measure.of(node);
        if (size.items > k_max_menu_items) {
            return fail(menu_name(node) + " would hold more than " + std::to_string(k_max_menu_items) +
                        " items (a submenu counts each time it appears)");
        }
        if (size.depth > k_max_menu_depth) {
            return fail(menu_name(node) + " would nest submenus more than " +
                        std::to_string(k_max_menu_depth) + " deep");
        }
        return {};
    };
    if (auto checked = within(menu); !checked) {
        return checked;
    }
    for (const auto& other : page_menus) {
        if (auto checked = within(*other); !checked) {
            return checked;
        }
    }
    // Every node the page holds is in page_menus, so the ones no other node holds are the page's whole
    // menus and its loose items; together they show everything once per appearance.
    std::size_t total = 0;
    auto add_top = [&](const MenuNode& node) {
        if (!measure.is_item(node)) {
            total = std::min(total + 1 + measure.of(node).items, k_max_page_menu_items + 1);
        }
    };
    bool menu_listed = false;
    for (const auto& other : page_menus) {
        menu_listed = menu_listed || other.get() == &menu;
        add_top(*other);
    }
    if (!menu_listed) {
        add_top(menu);
    }
    if (total > k_max_page_menu_items) {
        return fail("the page's menus would hold more than " + std::to_string(k_max_page_menu_items) +
                    " items in all (a submenu counts each time it appears): close some first");
    }
    return {};
}

Result<void> insert_menu_items(MenuNode& menu, const std::vector<std::shared_ptr<MenuNode>>& items,
                               std::size_t position, std::span<const std::shared_ptr<MenuNode>> page_menus) {
    if (!menu.has_items()) {
        return fail("a " + std::string(menu_kind_name(menu.kind)) + " has no items");
    }
    if (position > menu.items.size()) {
        return fail("position " + std::to_string(position) + " is past the end of the menu (" +
                    std::to_string(menu.items.size()) + " items)");
    }
    for (const auto& item : items) {
        if (item->kind == MenuKind::Menu) {
            return fail("a Menu cannot be an item: use a Submenu");
        }
    }
    // Appending a submenu to itself or to one of its own submenus would make a menu without end.
    if (const MenuNode* looping = first_holding(items, menu)) {
        return fail("submenu " + std::to_string(looping->rid) + " would contain itself");
    }
    if (auto checked = check_menu_limits(menu, items, page_menus); !checked) {
        return checked;
    }
    menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(position), items.begin(), items.end());
    return {};
}

bool remove_menu_item(MenuNode& menu, const MenuNode& item) {
    auto it =
        std::find_if(menu.items.begin(), menu.items.end(), [&](const auto& p) { return p.get() == &item; });
    if (it == menu.items.end()) {
        return false;
    }
    menu.items.erase(it);
    return true;
}

std::shared_ptr<MenuNode> find_menu_item(const MenuNode& menu, std::string_view id) {
    // Depth first in menu order; a shared submenu is searched where it first appears only.
    std::unordered_set<const MenuNode*> seen;
    auto search = [&](auto& self, const MenuNode& node) -> std::shared_ptr<MenuNode> {
        for (const auto& item : node.items) {
            if (item->id == id) {
                return item;
            }
            if (seen.insert(item.get()).second) {
                if (auto found = self(self, *item)) {
                    return found;
                }
            }
        }
        return nullptr;
    };
    return search(search, menu);
}

std::shared_ptr<MenuNode> default_menu() {
    auto menu = std::make_shared<MenuNode>();
    menu->kind = MenuKind::Menu;
    menu->items.push_back(
        submenu("Edit", {predefined(PredefinedItem::Undo), predefined(PredefinedItem::Redo),
                         predefined(PredefinedItem::Separator), predefined(PredefinedItem::Cut),
                         predefined(PredefinedItem::Copy), predefined(PredefinedItem::Paste),
                         predefined(PredefinedItem::SelectAll, "Select All")}));
    menu->items.push_back(
        submenu("Window", {predefined(PredefinedItem::Minimize), predefined(PredefinedItem::Maximize),
                           predefined(PredefinedItem::Separator),
                           predefined(PredefinedItem::CloseWindow, "Close Window")}));
    return menu;
}

} // namespace hub
