#pragma once
// The command groups a page calls as "plugin:GROUP|COMMAND", and the one place that registers them.
//
//   app        name, version, identifier, ... and the app group's listeners (here)
//   updater    the update facility's commands (updater.hpp)
//   event      listen, unlisten, emit (bridge/events.hpp: the listeners live in the bridge)
//   resources  closing the native objects a page made (resources.hpp)
//   path       path/ (the rules of paths and the commands)
//   image      image/ (decoding and the commands)
//   menu, tray menu/ (the model, the commands, the tray model); shown by the window's MenuHost
//
// The window groups ("plugin:window|...") belong to each window backend, and the shell facility's
// open to the shell (shell/shell_open.hpp): both need the window.

#include "bridge/router.hpp"

namespace hub {

class PageListeners;
class ResourceTable;
class MenuResources;
class MenuHost;

// The groups that need no window and no page state: app and updater (hubctl routes to these).
void register_portable_plugins(PluginRegistry& registry);

// Every group a page of a window may call, but the menus: the portable ones, events and the app
// group's listeners, resources, path and image.
void register_page_plugins(PluginRegistry& registry, PageListeners& listeners, ResourceTable& resources);

// The menu and tray groups, shown by the backend's host.
void register_menu_plugins(PluginRegistry& registry, MenuResources& resources, MenuHost& host);

} // namespace hub
