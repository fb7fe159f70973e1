#include "commands/apps/catalogue.hpp"

namespace hub {
namespace {

constexpr CatalogueApp k_production[] = {
    {"talvex", "talvex", "Talvex", false, true},
    {"orrin", "orrin", "Orrin", false, false},
};

constexpr CatalogueApp k_qa[] = {
    {"talvex", "talvex-qa", "Talvex QA", false, true},
    {"orrin", "orrin-qa", "Orrin QA", false, false},
};

} // namespace

bool is_qa_mode(const HubState& state) {
    auto address = state.hub_page_address();
    return address && address->find("qa.") != std::string_view::npos;
}

std::span<const CatalogueApp> active_catalogue(const HubState& state) {
    if (is_qa_mode(state)) {
        return k_qa;
    }
    return k_production;
}

Result<const CatalogueApp*> app_by_id(const HubState& state, std::string_view id) {
    for (const auto& app : active_catalogue(state)) {
        if (app.id == id) {
            return &app;
        }
    }
    return fail("Unknown app: " + std::string(id));
}

} // namespace hub
