#pragma once
// The fixed catalogue of the maker's apps, in a production and a QA variant, and QA mode.

#include "common/hub_state.hpp"
#include "common/result.hpp"

#include <span>
#include <string_view>

namespace hub {

struct CatalogueApp {
    std::string_view id;
    std::string_view download_name;
    std::string_view display_name; // also the app's Uninstall key, folder and program name
    bool signing_required;
    bool announced; // listed on the offline launcher even when not installed
};

// Whether id names an app of the catalogue. The ids are the same in both variants, so the answer does
// not depend on QA mode.
bool is_catalogue_id(std::string_view id);

// QA mode: the hub page address is set and contains "qa." (case-sensitive, anywhere in it).
bool is_qa_mode(const HubState& state);

// The catalogue variant QA mode selects, in its fixed order (Talvex, then Orrin).
std::span<const CatalogueApp> active_catalogue(const HubState& state);

// The active row whose id equals the given one byte for byte, or "Unknown app: " + id.
Result<const CatalogueApp*> app_by_id(const HubState& state, std::string_view id);

} // namespace hub
