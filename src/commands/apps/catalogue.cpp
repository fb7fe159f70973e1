#include "commands/apps/catalogue.hpp"

namespace hub {
namespace {

constexpr CatalogueApp k_production[] = {
    {.id = "talvex",
     .download_name = "talvex",
     .display_name = "Talvex",
     .signing_required = false,
     .announced = true},
    {.id = "orrin",
     .download_name = "orrin",
     .display_name = "Orrin",
     .signing_required = false,
     .announced = false},
};

constexpr CatalogueApp k_qa[] = {
    {.id = "talvex",
     .download_name = "talvex-qa",
     .display_name = "Talvex QA",
     .signing_required = false,
     .announced = true},
    {.id = "orrin",
     .download_name = "orrin-qa",
     .display_name = "Orrin QA",
     .signing_required = false,
     .announced = false},
};

// The page, the loader's icons and every command name an app by its id, whatever the variant.
constexpr bool same_ids_in_order(std::span<const CatalogueApp> a, std::span<const CatalogueApp> b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id) {
            return false;
        }
    }
    return true;
}
static_assert(same_ids_in_order(k_production, k_qa),
              "both catalogue variants list the same ids in the same order");

} // namespace

bool is_catalogue_id(std::string_view id) {
    for (const auto& app : k_production) {
        if (app.id == id) {
            return true;
        }
    }
    return false;
}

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
