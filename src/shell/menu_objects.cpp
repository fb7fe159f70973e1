#include "shell/menu_objects.hpp"

namespace hub {

void MenuObjects::enter(const Caller& caller) {
    if (caller.document != m_document) {
        clear();
        m_document = caller.document;
    }
}

void MenuObjects::clear() {
    // Moved out first: a tray icon's destructor may call back into the desktop, never into this table.
    auto objects = std::move(m_objects);
    m_objects.clear();
    m_document.clear();
}

const MenuObjects::Object* MenuObjects::find(const Caller& caller, std::uint64_t rid) {
    enter(caller);
    auto it = m_objects.find(rid);
    return it == m_objects.end() ? nullptr : &it->second;
}

std::uint64_t MenuObjects::add_menu(const Caller& caller, std::shared_ptr<MenuNode> node) {
    enter(caller);
    auto rid = m_next++;
    m_objects.emplace(rid, std::move(node));
    return rid;
}

std::uint64_t MenuObjects::add_tray(const Caller& caller, std::shared_ptr<TrayIcon> icon) {
    enter(caller);
    auto rid = m_next++;
    m_objects.emplace(rid, std::move(icon));
    return rid;
}

Result<std::shared_ptr<MenuNode>> MenuObjects::menu(const Caller& caller, std::uint64_t rid) {
    const Object* object = find(caller, rid);
    if (object == nullptr) {
        return fail("resource id " + std::to_string(rid) + " not found");
    }
    if (const auto* node = std::get_if<std::shared_ptr<MenuNode>>(object)) {
        return *node;
    }
    return fail("resource id " + std::to_string(rid) + " is not a menu or menu item");
}

Result<std::shared_ptr<TrayIcon>> MenuObjects::tray(const Caller& caller, std::uint64_t rid) {
    const Object* object = find(caller, rid);
    if (object == nullptr) {
        return fail("resource id " + std::to_string(rid) + " not found");
    }
    if (const auto* icon = std::get_if<std::shared_ptr<TrayIcon>>(object)) {
        return *icon;
    }
    return fail("resource id " + std::to_string(rid) + " is not a tray icon");
}

std::vector<std::shared_ptr<TrayIcon>> MenuObjects::trays(const Caller& caller) {
    enter(caller);
    std::vector<std::shared_ptr<TrayIcon>> out;
    for (const auto& [rid, object] : m_objects) {
        if (const auto* icon = std::get_if<std::shared_ptr<TrayIcon>>(&object)) {
            out.push_back(*icon);
        }
    }
    return out;
}

void MenuObjects::close(const Caller& caller, std::uint64_t rid) {
    enter(caller);
    auto it = m_objects.find(rid);
    if (it != m_objects.end()) {
        auto object = std::move(it->second); // freed after the table no longer holds it
        m_objects.erase(it);
    }
}

Result<std::shared_ptr<const IconImage>> MenuObjects::image(const Caller&, std::uint64_t rid) {
    return fail("resource id " + std::to_string(rid) + " is not an image");
}

} // namespace hub
