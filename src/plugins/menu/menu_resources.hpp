#pragma once
// The menu and tray groups' objects in the page's resource table (plugins/resources.hpp): menus and
// menu items as "menu" and "menu item" resources, tray icons as "tray icon", icons from the image
// group's "image" resources.

#include "plugins/image/image.hpp"
#include "plugins/menu/menu_commands.hpp"
#include "plugins/resources.hpp"

namespace hub {

class MenuResource final : public Resource {
public:
    static constexpr std::string_view k_kind = "menu or menu item";
    explicit MenuResource(std::shared_ptr<MenuNode> node) : m_node(std::move(node)) {}
    std::string_view kind() const override { return m_node->kind == MenuKind::Menu ? "menu" : "menu item"; }
    const std::shared_ptr<MenuNode>& node() const { return m_node; }

private:
    std::shared_ptr<MenuNode> m_node;
};

class TrayResource final : public Resource {
public:
    static constexpr std::string_view k_kind = "tray icon";
    explicit TrayResource(std::shared_ptr<TrayIcon> icon) : m_icon(std::move(icon)) {}
    std::string_view kind() const override { return k_kind; }
    const std::shared_ptr<TrayIcon>& icon() const { return m_icon; }

private:
    std::shared_ptr<TrayIcon> m_icon;
};

class TableMenuResources final : public MenuResources {
public:
    explicit TableMenuResources(ResourceTable& table) : m_table(table) {}
    Result<std::uint64_t> add_menu(const Caller& caller, std::shared_ptr<MenuNode> node) override;
    Result<std::shared_ptr<MenuNode>> menu(const Caller& caller, std::uint64_t rid) override;
    Result<std::uint64_t> add_tray(const Caller& caller, std::shared_ptr<TrayIcon> icon) override;
    Result<std::shared_ptr<TrayIcon>> tray(const Caller& caller, std::uint64_t rid) override;
    std::vector<std::shared_ptr<TrayIcon>> trays(const Caller& caller) override;
    std::vector<std::shared_ptr<MenuNode>> menus(const Caller& caller) override;
    void close(const Caller& caller, std::uint64_t rid) override;
    Result<std::shared_ptr<const IconImage>> image(const Caller& caller, std::uint64_t rid) override;

private:
    ResourceTable& m_table;
};

} // namespace hub
