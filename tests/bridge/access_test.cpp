#include "bridge/access.hpp"
#include "bridge/router.hpp"
#include "config/permissions.hpp"
#include "shell/scheme.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>

namespace hub {
namespace {

TEST(Access, DecidesByWindowPageAndGrant) {
    // The WebKitGTK window's addresses: the private schemes are schemes of their own.
    auto policy =
        AccessPolicy::from_addresses("https://corvane.com/hub", "app://localhost", {"loader://localhost/"});
    struct Case {
        const char* window;
        const char* page;
        const char* command;
        bool allowed;
    } cases[] = {
        {"main", "https://corvane.com/hub", "get_build_id", true},
        {"main", "https://corvane.com/account/settings?tab=1", "get_build_id", true},
        {"main", "loader://localhost/index?return=x", "get_build_id", true},
        {"main", "app://localhost/index.html", "get_build_id", true},
        {"main", "http://loader.localhost/index", "get_build_id", false}, // the other platform's form
        {"main", "loader://localhost:8080/index", "get_build_id", false}, // another port
        {"main", "loader://evil/index", "get_build_id", false},
        {"main", "app://localhost:1/", "get_build_id", false},
        {"main", "https://corvane.com.evil.example/hub", "get_build_id", false}, // lookalike host
        {"main", "https://evil.example/corvane.com/hub", "get_build_id", false}, // origin only in the path
        {"main", "https://corvane.com@evil.example/hub", "get_build_id", false}, // userinfo
        {"main", "https://corvane.com:8443/hub", "get_build_id", false},         // other port
        {"main", "http://corvane.com/hub", "get_build_id", false},               // http instead of https
        {"main", "https://qa.corvane.com/hub", "get_build_id", false},
        {"main", "http://loaderx.localhost/index", "get_build_id", false},
        {"main", "not an address", "get_build_id", false},
        {"other", "https://corvane.com/hub", "get_build_id", false}, // another window
        {"main", "https://corvane.com/hub", "plugin:window|title", true},
        {"main", "https://corvane.com/hub", "plugin:window|set_title", false}, // not granted
        {"main", "https://corvane.com/hub", "plugin:shell|open", true},
        {"main", "https://corvane.com/hub", "plugin:shell|execute", false},
        {"main", "https://corvane.com/hub", "plugin:updater|download_and_install", true},
        {"main", "https://evil.example/", "plugin:window|title", false},
        {"main", "https://evil.example/", "plugin:shell|open", false},
        {"other", "https://corvane.com/hub", "plugin:event|listen", false},
        {"main", "loader://localhost/index", "plugin:event|listen", true},
        {"main", "https://corvane.com/hub", "plugin:window|title ", false}, // exact names only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + c.page + " " + c.command);
        auto result = check_call(policy, c.window, c.page, c.command);
        EXPECT_EQ(result.has_value(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(result.error(), std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

TEST(Access, PrivateSchemePagesAreLocalOnlyAtTheExactOriginTheWindowServes) {
    // Edge WebView2 reaches the private schemes at http://NAME.localhost on the default port. Any
    // other port or scheme on that host is somebody's local server.
    auto policy = AccessPolicy::from_addresses("https://corvane.com/hub", "http://app.localhost",
                                               {"http://loader.localhost/"});
    struct Case {
        const char* page;
        bool local;
    } cases[] = {
        {"http://loader.localhost/index", true},   {"http://LOADER.localhost:80/index?return=x", true},
        {"http://app.localhost/index.html", true}, {"http://loader.localhost:8080/index", false},
        {"https://loader.localhost/index", false}, {"http://app.localhost:8443/", false},
        {"https://app.localhost/", false},         {"loader://localhost/index", false},
        {"http://x.loader.localhost/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(is_local_page(policy, c.page), c.local);
    }
    // The build's own policy serves the loader scheme at this platform's address.
    auto built = window_access_policy("https://corvane.com/hub", {"loader"});
    EXPECT_TRUE(is_local_page(built, private_scheme_base("loader") + "index"));
}

TEST(Access, GrantTableHoldsExactlyTheGrantedCommands) {
    const std::map<std::string, std::set<std::string>> expected = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                    "scale_factor",       "scene_identifier",   "theme",           "title"}},
        {"shell", {"open"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
    };
    std::set<std::string> want;
    for (const auto& [group, commands] : expected) {
        for (const auto& command : commands) {
            want.insert(std::string("plugin:").append(group).append("|").append(command));
        }
    }
    std::set<std::string> got;
    for (const auto& entry : config::grant_table()) {
        got.insert(std::string(entry.command));
        EXPECT_EQ(entry.window, "main");
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(config::grant_table().size(), 97u);
}

TEST(Access, CataloguesCoverEveryGroup) {
    std::set<std::string> names;
    for (const auto& catalogue : config::permission_catalogues()) {
        names.insert(std::string(catalogue.name));
        for (const auto& permission : catalogue.permissions) {
            EXPECT_TRUE(permission.identifier.starts_with(permission.allow ? "allow-" : "deny-"));
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                            "core:path", "core:resources", "core:tray", "core:webview",
                                            "core:window", "shell", "updater"}));
    const auto& core = config::permission_catalogues().front();
    ASSERT_EQ(core.name, "core");
    std::vector<std::string> defaults(core.default_set.begin(), core.default_set.end());
    EXPECT_EQ(defaults,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
}

} // namespace
} // namespace hub
