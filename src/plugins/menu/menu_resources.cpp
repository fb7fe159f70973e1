#include "plugins/menu/menu_resources.hpp"

namespace hub {

Result<std::uint64_t> TableMenuResources::add_menu(const Caller& caller, std::shared_ptr<MenuNode> node) {
    return m_table.add(caller.document, std::make_shared<MenuResource>(std::move(node)));
}

Result<std::shared_ptr<MenuNode>> TableMenuResources::menu(const Caller& caller, std::uint64_t rid) {
    auto found = m_table.get<MenuResource>(caller.document, rid);
    if (!found) {
        return std::unexpected(found.error());
    }
    return (*found)->node();
}

Result<std::uint64_t> TableMenuResources::add_tray(const Caller& caller, std::shared_ptr<TrayIcon> icon) {
    return m_table.add(caller.document, std::make_shared<TrayResource>(std::move(icon)));
}

Result<std::shared_ptr<TrayIcon>> TableMenuResources::tray(const Caller& caller, std::uint64_t rid) {
    auto found = m_table.get<TrayResource>(caller.document, rid);
    if (!found) {
        return std::unexpected(found.error());
    }
    return (*found)->icon();
}

std::vector<std::shared_ptr<TrayIcon>> TableMenuResources::trays(const Caller& caller) {
    std::vector<std::shared_ptr<TrayIcon>> out;
    for (auto& [rid, resource] : m_table.all_of<TrayResource>(caller.document)) {
        out.push_back(resource->icon());
    }
    return out;
}

std::vector<std::shared_ptr<MenuNode>> TableMenuResources::menus(const Caller& caller) {
    std::vector<std::shared_ptr<MenuNode>> out;
    for (auto& [rid, resource] : m_table.all_of<MenuResource>(caller.document)) {
        out.push_back(resource->node());
    }
    return out;
}

void TableMenuResources::close(const Caller& caller, std::uint64_t rid) {
    (void)m_table.close(caller.document, rid);
}

Result<std::shared_ptr<const IconImage>> TableMenuResources::image(const Caller& caller, std::uint64_t rid) {
    auto found = m_table.get<ImageResource>(caller.document, rid);
    if (!found) {
        return std::unexpected(found.error());
    }
    // Shares the image resource: the icon keeps its pixels alive after the page closes the image.
    return std::shared_ptr<const IconImage>(*found, &(*found)->image());
}

} // namespace hub
