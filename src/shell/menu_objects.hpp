#pragma once
// The page's menus, menu items and tray icons by resource id, for the menu and tray commands. Ids
// count up for the life of the process, so an id of an earlier page is never another object now; the
// table forgets everything when another document calls (the page has navigated) or on clear().

#include "shell/menu_commands.hpp"

#include <map>
#include <string>
#include <variant>

namespace hub {

class MenuObjects final : public MenuResources {
public:
    std::uint64_t add_menu(const Caller& caller, std::shared_ptr<MenuNode> node) override;
    Result<std::shared_ptr<MenuNode>> menu(const Caller& caller, std::uint64_t rid) override;
    std::uint64_t add_tray(const Caller& caller, std::shared_ptr<TrayIcon> icon) override;
    Result<std::shared_ptr<TrayIcon>> tray(const Caller& caller, std::uint64_t rid) override;
    std::vector<std::shared_ptr<TrayIcon>> trays(const Caller& caller) override;
    void close(const Caller& caller, std::uint64_t rid) override;
    Result<std::shared_ptr<const IconImage>> image(const Caller& caller, std::uint64_t rid) override;

    // The page has gone: frees every object (tray icons leave the desktop).
    void clear();
    std::size_t size() const { return m_objects.size(); }

private:
    using Object = std::variant<std::shared_ptr<MenuNode>, std::shared_ptr<TrayIcon>>;
    void enter(const Caller& caller);
    const Object* find(const Caller& caller, std::uint64_t rid);

    std::string m_document;
    std::map<std::uint64_t, Object> m_objects;
    std::uint64_t m_next = 1;
};

} // namespace hub
