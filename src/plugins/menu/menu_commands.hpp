#pragma once
// The menu and tray command groups: arguments checked and the page's menus kept here, on every
// platform; showing them is the backend's MenuHost. Runs on the main thread, like every command call.

#include "bridge/router.hpp"
#include "plugins/menu/native_menus.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace hub {

// Where the commands keep the page's native objects and find its images, by resource id. Ids are the
// calling page's: an id of another page, or of one that has been closed, is refused with a text.
class MenuResources {
public:
    virtual ~MenuResources() = default;
    virtual Result<std::uint64_t> add_menu(const Caller& caller, std::shared_ptr<MenuNode> node) = 0;
    virtual Result<std::shared_ptr<MenuNode>> menu(const Caller& caller, std::uint64_t rid) = 0;
    virtual Result<std::uint64_t> add_tray(const Caller& caller, std::shared_ptr<TrayIcon> icon) = 0;
    virtual Result<std::shared_ptr<TrayIcon>> tray(const Caller& caller, std::uint64_t rid) = 0;
    virtual std::vector<std::shared_ptr<TrayIcon>> trays(const Caller& caller) = 0;
    // Every menu and menu item of the page (for the limits on what its menus hold).
    virtual std::vector<std::shared_ptr<MenuNode>> menus(const Caller& caller) = 0;
    virtual void close(const Caller& caller, std::uint64_t rid) = 0;
    virtual Result<std::shared_ptr<const IconImage>> image(const Caller& caller, std::uint64_t rid) = 0;
};

// Registers "plugin:menu|..." and "plugin:tray|...". Both references must outlive the registry.
void register_menu_commands(PluginRegistry& registry, MenuResources& resources, MenuHost& host);

} // namespace hub
