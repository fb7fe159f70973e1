#include "plugins/menu/menu_commands.hpp"
#include "plugins/menu/menu_resources.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

namespace hub {
namespace {

// A desktop that records what the commands asked it to show.
class RecordingHost final : public MenuHost {
public:
    struct Tray final : NativeTray {
        RecordingHost& host;
        explicit Tray(RecordingHost& h) : host(h) { ++host.live_trays; }
        ~Tray() override { --host.live_trays; }
        void update() override { ++host.tray_updates; }
    };

    Result<void> popup_menu(std::shared_ptr<MenuNode> menu, std::optional<WindowPoint> at) override {
        popups.emplace_back(std::move(menu), at);
        return {};
    }
    Result<std::shared_ptr<MenuNode>> set_window_menu(std::shared_ptr<MenuNode> menu) override {
        return std::exchange(window_menu, std::move(menu));
    }
    Result<std::unique_ptr<NativeTray>> create_tray(TrayIcon&) override {
        return std::make_unique<Tray>(*this);
    }
    void menus_changed() override { ++changes; }

    std::vector<std::pair<std::shared_ptr<MenuNode>, std::optional<WindowPoint>>> popups;
    std::shared_ptr<MenuNode> window_menu;
    int live_trays = 0;
    int tray_updates = 0;
    int changes = 0;
};

class MenuCommands : public ::testing::Test {
protected:
    MenuCommands() { register_menu_commands(registry, objects, host); }

    test::Answer call(const std::string& command, const char* args, const std::string& document = "doc-1") {
        Caller caller{"main", "http://localhost:5174/hub", document};
        table.note_document(document); // as the shell does for every call
        return test::call_and_wait(
            [&](CommandCall& c) {
                const auto* found = registry.find(c.name);
                ASSERT_NE(found, nullptr) << c.name;
                (*found)(app.app(), caller, c);
            },
            command, Json::parse(args));
    }
    Json ok(const std::string& command, const char* args, const std::string& document = "doc-1") {
        auto answer = call(command, args, document);
        EXPECT_TRUE(answer.ok) << command << " " << args << ": " << answer.value.dump();
        return answer.value;
    }
    std::string error(const std::string& command, const char* args) {
        auto answer = call(command, args);
        EXPECT_FALSE(answer.ok) << command << " " << args << ": " << answer.value.dump();
        return answer.ok ? std::string() : answer.value.get<std::string>();
    }

    test::TestApp app;
    PluginRegistry registry;
    ResourceTable table;
    TableMenuResources objects{table};
    RecordingHost host;
};

TEST_F(MenuCommands, BuildsAMenuFromNestedOptionsAndEditsIt) {
    auto menu = ok("plugin:menu|new", R"({"kind":"Menu","options":{"items":[
        {"kind":"MenuItem","id":"open","text":"Open","accelerator":"CmdOrCtrl+O"},
        {"kind":"Check","id":"pin","text":"Pin","checked":true},
        {"kind":"Predefined","item":"Separator"},
        {"kind":"Submenu","text":"More","items":[{"kind":"MenuItem","id":"deep","text":"Deep"}]}]}})");
    ASSERT_EQ(menu["kind"], "Menu");
    auto rid = menu["rid"].get<std::uint64_t>();
    auto items = ok("plugin:menu|items", ("{\"rid\":" + std::to_string(rid) + "}").c_str());
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]["id"], "open");
    EXPECT_EQ(items[3]["kind"], "Submenu");
    // get searches submenus too.
    auto deep = ok("plugin:menu|get", ("{\"rid\":" + std::to_string(rid) + ",\"id\":\"deep\"}").c_str());
    ASSERT_TRUE(deep.is_object());
    auto deep_rid = std::to_string(deep["rid"].get<std::uint64_t>());
    EXPECT_EQ(ok("plugin:menu|text", ("{\"rid\":" + deep_rid + "}").c_str()), "Deep");
    ok("plugin:menu|set_text", ("{\"rid\":" + deep_rid + ",\"text\":\"Deeper\"}").c_str());
    EXPECT_EQ(ok("plugin:menu|text", ("{\"rid\":" + deep_rid + "}").c_str()), "Deeper");
    EXPECT_EQ(ok("plugin:menu|get", ("{\"rid\":" + std::to_string(rid) + ",\"id\":\"none\"}").c_str()),
              nullptr);

    auto pin = std::to_string(items[1]["rid"].get<std::uint64_t>());
    EXPECT_EQ(ok("plugin:menu|is_checked", ("{\"rid\":" + pin + "}").c_str()), true);
    ok("plugin:menu|set_checked", ("{\"rid\":" + pin + ",\"checked\":false}").c_str());
    EXPECT_EQ(ok("plugin:menu|is_checked", ("{\"rid\":" + pin + "}").c_str()), false);
    ok("plugin:menu|set_enabled", ("{\"rid\":" + pin + ",\"enabled\":false}").c_str());
    EXPECT_EQ(ok("plugin:menu|is_enabled", ("{\"rid\":" + pin + "}").c_str()), false);

    // Inserting, then taking out by position and by item.
    auto extra = ok("plugin:menu|new", R"({"kind":"MenuItem","options":{"text":"Extra"}})");
    auto extra_rid = std::to_string(extra["rid"].get<std::uint64_t>());
    EXPECT_EQ(extra["id"], extra_rid); // no id given: the resource id names it
    ok("plugin:menu|insert",
       ("{\"rid\":" + std::to_string(rid) + ",\"items\":[" + extra_rid + "],\"position\":1}").c_str());
    EXPECT_EQ(ok("plugin:menu|items", ("{\"rid\":" + std::to_string(rid) + "}").c_str())[1]["id"], extra_rid);
    EXPECT_EQ(
        ok("plugin:menu|remove_at", ("{\"rid\":" + std::to_string(rid) + ",\"position\":1}").c_str())["id"],
        extra_rid);
    EXPECT_EQ(ok("plugin:menu|remove_at", ("{\"rid\":" + std::to_string(rid) + ",\"position\":9}").c_str()),
              nullptr);
    ok("plugin:menu|prepend", ("{\"rid\":" + std::to_string(rid) + ",\"items\":" + extra_rid + "}").c_str());
    ok("plugin:menu|remove", ("{\"rid\":" + std::to_string(rid) + ",\"item\":" + extra_rid + "}").c_str());
    EXPECT_EQ(error("plugin:menu|remove",
                    ("{\"rid\":" + std::to_string(rid) + ",\"item\":" + extra_rid + "}").c_str()),
              "item " + extra_rid + " is not in menu " + std::to_string(rid));
    EXPECT_EQ(ok("plugin:menu|items", ("{\"rid\":" + std::to_string(rid) + "}").c_str()).size(), 4u);
    EXPECT_GT(host.changes, 0);

    ok("plugin:menu|popup", ("{\"rid\":" + std::to_string(rid) + ",\"at\":{\"x\":12.5,\"y\":40}}").c_str());
    ok("plugin:menu|popup", ("{\"rid\":" + std::to_string(rid) + "}").c_str());
    ASSERT_EQ(host.popups.size(), 2u);
    EXPECT_EQ(host.popups[0].first->rid, rid);
    ASSERT_TRUE(host.popups[0].second);
    EXPECT_EQ(host.popups[0].second->x, 12.5);
    EXPECT_FALSE(host.popups[1].second); // at the pointer

    // A click on a check item flips it and tells the page which item it was.
    auto pin_node = objects.menu(Caller{"main", "", "doc-1"}, std::stoull(pin));
    ASSERT_TRUE(pin_node);
    menu_item_clicked(app.app(), **pin_node);
    EXPECT_TRUE((*pin_node)->checked);
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "menu-event");
    EXPECT_EQ(events[0].payload, (Json{{"id", "pin"}, {"rid", std::stoull(pin)}}));
}

TEST_F(MenuCommands, RefusesBadArgumentsWithTexts) {
    auto menu = std::to_string(ok("plugin:menu|new", R"({"kind":"Menu"})")["rid"].get<std::uint64_t>());
    auto item = std::to_string(
        ok("plugin:menu|new", R"({"kind":"MenuItem","options":{"text":"A"}})")["rid"].get<std::uint64_t>());
    auto sub = std::to_string(
        ok("plugin:menu|new", R"({"kind":"Submenu","options":{"text":"S"}})")["rid"].get<std::uint64_t>());
    ok("plugin:menu|append", ("{\"rid\":" + menu + ",\"items\":[" + sub + "]}").c_str());
    struct Case {
        std::string command;
        std::string args;
        std::string expected;
    } cases[] = {
        {"new", R"({"kind":"Window"})",
         "invalid args `kind` for command `new`: expected one of Menu, Submenu, MenuItem, Check, Icon, "
         "Predefined"},
        {"new", R"({"kind":"MenuItem","options":{"accelerator":"Ctrl+Hyper+Q"}})",
         "invalid accelerator \"Ctrl+Hyper+Q\": unknown modifier \"Hyper\""},
        {"new", R"({"kind":"Predefined","options":{"item":"Explode"}})",
         "invalid args `item` for command `new`: expected one of Separator, Copy, Cut, Paste, SelectAll, "
         "Undo, "
         "Redo, Minimize, Maximize, CloseWindow, Quit"},
        {"new", R"({"kind":"Menu","options":{"items":[{"text":"no kind"}]}})",
         "invalid args `items` for command `new`: expected every new item to name its kind: Submenu, "
         "MenuItem, "
         "Check, Icon or Predefined"},
        {"new", R"({"kind":"Icon","options":{"icon":999}})", "resource 999 not found"},
        {"new", "{\"kind\":\"Icon\",\"options\":{\"icon\":" + menu + "}}",
         "resource " + menu + " is a menu, not an image"},
        {"append", "{\"rid\":" + menu + ",\"items\":[" + menu + "]}",
         "a Menu cannot be an item: use a Submenu"},
        {"append", "{\"rid\":" + sub + ",\"items\":[" + sub + "]}",
         "submenu " + sub + " would contain itself"},
        {"append", "{\"rid\":" + item + ",\"items\":[" + sub + "]}", "a MenuItem has no items"},
        {"append", "{\"rid\":" + menu + ",\"items\":[4040]}", "resource 4040 not found"},
        {"insert", "{\"rid\":" + menu + ",\"items\":[" + item + "],\"position\":5}",
         "position 5 is past the end of the menu (1 items)"},
        {"append", R"({"rid":"1","items":[]})",
         "invalid args `rid` for command `append`: expected a resource id"},
        {"text", "{\"rid\":" + menu + "}", "a Menu has no text"},
        {"is_checked", "{\"rid\":" + item + "}", "a MenuItem has no check mark"},
        {"set_enabled", "{\"rid\":" + item + ",\"enabled\":1}",
         "invalid args `enabled` for command `set_enabled`: expected true or false"},
        {"set_icon", "{\"rid\":" + item + ",\"icon\":null}", "a MenuItem has no icon"},
        {"popup", "{\"rid\":" + item + "}", "only a Menu or a Submenu can pop up, not a MenuItem"},
        {"popup", "{\"rid\":" + menu + ",\"at\":{\"x\":1}}",
         "invalid args `at` for command `popup`: expected {\"x\": X, \"y\": Y} in the window's logical "
         "pixels, "
         "or null for the pointer"},
        {"set_as_window_menu", "{\"rid\":" + sub + "}",
         "only a Menu can be a window's menu bar, not a Submenu"},
        {"set_as_help_menu_for_nsapp", "{\"rid\":" + sub + "}", "not supported on this platform"},
        {"set_as_windows_menu_for_nsapp", "{\"rid\":" + sub + "}", "not supported on this platform"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        EXPECT_EQ(error("plugin:menu|" + c.command, c.args.c_str()), c.expected);
    }
    // Nothing half-done: the failed append left the menu as it was.
    EXPECT_EQ(ok("plugin:menu|items", ("{\"rid\":" + menu + "}").c_str()).size(), 1u);
}

TEST_F(MenuCommands, WindowMenuAnswersTheMenuItReplaces) {
    auto first = ok("plugin:menu|create_default", "{}");
    auto second = ok("plugin:menu|new", R"({"kind":"Menu"})");
    EXPECT_EQ(ok("plugin:menu|set_as_window_menu", ("{\"rid\":" + first["rid"].dump() + "}").c_str()),
              nullptr);
    EXPECT_EQ(ok("plugin:menu|set_as_app_menu", ("{\"rid\":" + second["rid"].dump() + "}").c_str()), first);
    EXPECT_EQ(host.window_menu->rid, second["rid"].get<std::uint64_t>());
    // The default menu's items are the page's objects too.
    auto edit = ok("plugin:menu|items", ("{\"rid\":" + first["rid"].dump() + "}").c_str())[0];
    EXPECT_EQ(ok("plugin:menu|text", ("{\"rid\":" + edit["rid"].dump() + "}").c_str()), "Edit");
}

// Menus count as they show: a submenu that sits in several places counts each time. A chain of
// submenus each holding the one before twice doubles per level.
class MenuLimits : public MenuCommands {
protected:
    std::string make(const std::string& kind) {
        return ok("plugin:menu|new", ("{\"kind\":\"" + kind + "\"}").c_str())["rid"].dump();
    }
    test::Answer append(const std::string& menu, const std::string& items) {
        return call("plugin:menu|append", ("{\"rid\":" + menu + ",\"items\":[" + items + "]}").c_str());
    }
    std::size_t count(const std::string& menu) {
        return ok("plugin:menu|items", ("{\"rid\":" + menu + "}").c_str()).size();
    }
    // Submenus 1..levels, each holding the one before twice; level 0 is base. Answers the last.
    std::string chain(const std::string& base, int levels) {
        std::string below = base;
        for (int level = 1; level <= levels; ++level) {
            auto sub = make("Submenu");
            std::string twice = below;
            twice += "," + below;
            EXPECT_TRUE(append(sub, twice).ok);
            below = sub;
        }
        return below;
    }
};

TEST_F(MenuLimits, RefusesAnInsertThatWouldPassTheLimitsAndChangesNothing) {
    // 2^13 - 2 = 8190 items under the twelfth level: within 10000.
    auto base = make("Submenu");
    auto top = chain(base, 12);
    // One more item in the base would show 4096 more times under the top.
    auto leaf = make("MenuItem");
    auto grown = append(base, leaf);
    ASSERT_FALSE(grown.ok);
    EXPECT_EQ(grown.value,
              "menu " + top + " would hold more than 10000 items (a submenu counts each time it appears)");
    EXPECT_EQ(count(base), 0u);
    // A thirteenth level is refused where it is built.
    auto next = make("Submenu");
    EXPECT_EQ(append(next, top + "," + top).value,
              "menu " + next + " would hold more than 10000 items (a submenu counts each time it appears)");
    EXPECT_EQ(count(next), 0u);
    // One list of many references is refused before anything is looked up.
    std::string many = leaf;
    for (int i = 0; i < 10000; ++i) {
        many += "," + leaf;
    }
    EXPECT_EQ(append(next, many).value,
              "invalid args `items` for command `append`: expected at most 10000 items");
    EXPECT_EQ(count(next), 0u);
}

TEST_F(MenuLimits, RefusesSubmenusNestedTooDeepAndTooManyItemsInAll) {
    std::string below = make("MenuItem");
    for (int level = 1; level <= 16; ++level) {
        auto sub = make("Submenu");
        ASSERT_TRUE(append(sub, below).ok) << level;
        below = sub;
    }
    auto menu = make("Menu");
    EXPECT_EQ(append(menu, below).value, "menu " + menu + " would nest submenus more than 16 deep");
    EXPECT_EQ(count(menu), 0u);

    // Twelve menus of 8191 items each fit in the page's 100000; a thirteenth does not.
    auto shared = chain(make("MenuItem"), 12);
    std::string refused;
    for (int i = 0; i < 13 && refused.empty(); ++i) {
        auto whole = make("Menu");
        if (auto added = append(whole, shared); !added.ok) {
            refused = added.value.get<std::string>();
            EXPECT_EQ(i, 12);
            EXPECT_EQ(count(whole), 0u);
        }
    }
    EXPECT_EQ(refused, "the page's menus would hold more than 100000 items in all (a submenu counts each "
                       "time it appears): close some first");
}

TEST(Accelerators, ParseOrRefuse) {
    struct Case {
        const char* text;
        const char* display; // nullptr: refused
    } cases[] = {
        {"CmdOrCtrl+S", "Ctrl+S"},
        {"ctrl+shift+alt+f12", "Ctrl+Alt+Shift+F12"},
        {"Super+Delete", "Super+Delete"},
        {"Ctrl++", "Ctrl+Plus"},
        {"Q", "Q"},
        {"Shift+pageup", "Shift+PageUp"},
        {"Ctrl+F25", nullptr},
        {"Ctrl+F0", nullptr},
        {"Ctrl+", nullptr},
        {"Ctrl+Ctrl+A", nullptr},
        {"Ctrl+AB", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_accelerator(c.text);
        ASSERT_EQ(parsed.has_value(), c.display != nullptr)
            << (parsed ? parsed->display_text() : parsed.error());
        if (parsed) {
            EXPECT_EQ(parsed->display_text(), c.display);
        }
    }
}

TEST_F(MenuCommands, TrayIconsLiveInThePageTable) {
    auto menu =
        ok("plugin:menu|new", R"({"kind":"Menu","options":{"items":[{"kind":"MenuItem","text":"Open"}]}})");
    auto tray =
        ok("plugin:tray|new",
           ("{\"options\":{\"id\":\"hub\",\"tooltip\":\"Corvane\",\"menu\":" + menu["rid"].dump() + "}}")
               .c_str());
    EXPECT_EQ(tray["id"], "hub");
    EXPECT_EQ(host.live_trays, 1);
    EXPECT_EQ(error("plugin:tray|new", R"({"options":{"id":"hub"}})"),
              "a tray icon with id \"hub\" already exists");
    EXPECT_EQ(ok("plugin:tray|get_by_id", R"({"id":"hub"})"), tray);
    auto rid = tray["rid"].dump();
    ok("plugin:tray|set_title", ("{\"rid\":" + rid + ",\"title\":\"Hub\"}").c_str());
    ok("plugin:tray|set_tooltip", ("{\"rid\":" + rid + ",\"tooltip\":null}").c_str());
    ok("plugin:tray|set_visible", ("{\"rid\":" + rid + ",\"visible\":false}").c_str());
    EXPECT_EQ(host.tray_updates, 3);
    {
        auto icon = objects.tray(Caller{"main", "", "doc-1"}, tray["rid"].get<std::uint64_t>());
        ASSERT_TRUE(icon);
        EXPECT_EQ((*icon)->title, "Hub");
        EXPECT_FALSE((*icon)->tooltip);
        EXPECT_FALSE((*icon)->visible);
    }
    EXPECT_EQ(error("plugin:tray|set_menu", ("{\"rid\":" + rid + ",\"menu\":" + rid + "}").c_str()),
              "resource " + rid + " is a tray icon, not a menu or menu item");
    EXPECT_EQ(
        error("plugin:tray|set_icon_as_template", ("{\"rid\":" + rid + ",\"asTemplate\":true}").c_str()),
        "not supported on this platform");

    EXPECT_EQ(ok("plugin:tray|remove_by_id", R"({"id":"hub"})"), true);
    EXPECT_EQ(host.live_trays, 0);
    EXPECT_EQ(ok("plugin:tray|remove_by_id", R"({"id":"hub"})"), false);

    // Another page's ids are refused, and the icons of the page before leave the desktop.
    ok("plugin:tray|new", R"({"options":{"id":"again"}})");
    EXPECT_EQ(host.live_trays, 1);
    auto other = call("plugin:menu|items", ("{\"rid\":" + menu["rid"].dump() + "}").c_str(), "doc-2");
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.value, "resource " + menu["rid"].dump() + " belongs to another page");
    EXPECT_EQ(host.live_trays, 0);
    EXPECT_EQ(ok("plugin:tray|get_by_id", R"({"id":"again"})", "doc-2"), nullptr);
}

struct Filler final : Resource {
    std::string_view kind() const override { return "filler"; }
};

// With room for two more objects, an append of three new ones (a submenu with an item, and an item)
// is refused and changes nothing: no item in the menu, no id taken, nothing for the host to show.
// The same nodes then go in whole once there is room.
TEST_F(MenuCommands, AddingToAFullTableChangesNothing) {
    auto menu = ok("plugin:menu|new", R"({"kind":"Menu"})");
    const std::string rid = std::to_string(menu["rid"].get<std::uint64_t>());
    std::vector<ResourceId> fillers;
    while (table.size() < k_max_resources - 2) {
        auto id = table.add("doc-1", std::make_shared<Filler>());
        ASSERT_TRUE(id) << id.error();
        fillers.push_back(*id);
    }
    const int changes = host.changes;
    const std::string append = R"({"rid":)" + rid + R"(,"items":[
        {"kind":"Submenu","text":"More","items":[{"kind":"MenuItem","text":"Deep"}]},
        {"kind":"MenuItem","text":"Last"}]})";
    for (const char* command : {"plugin:menu|append", "plugin:menu|prepend"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(error(command, append.c_str()), "too many resources: close some first");
        EXPECT_EQ(table.size(), k_max_resources - 2);
        EXPECT_EQ(ok("plugin:menu|items", (R"({"rid":)" + rid + "}").c_str()), Json::array());
        EXPECT_EQ(host.changes, changes);
    }
    EXPECT_EQ(error("plugin:menu|new", R"({"kind":"Menu","options":{"items":[
        {"kind":"MenuItem","text":"A"},{"kind":"MenuItem","text":"B"}]}})"),
              "too many resources: close some first");
    EXPECT_EQ(table.size(), k_max_resources - 2);

    ASSERT_TRUE(table.close("doc-1", fillers.back()));
    ok("plugin:menu|append", append.c_str());
    EXPECT_EQ(table.size(), k_max_resources);
    auto items = ok("plugin:menu|items", (R"({"rid":)" + rid + "}").c_str());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["kind"], "Submenu");
    EXPECT_EQ(items[1]["kind"], "MenuItem");
    // Named by the ids they have now, not by those taken back.
    EXPECT_EQ(items[0]["id"], std::to_string(items[0]["rid"].get<std::uint64_t>()));
}

} // namespace
} // namespace hub
