#pragma once
// Resources built into the program: the offline launcher page template (UTF-8, CR LF line ends,
// with the markers "{{REMOTE_URL}}" and "{{APPS}}") and the app icons (SVG, 512 by 512), one per app id.

#include <optional>
#include <string_view>

namespace hub::resources {

std::string_view launcher_page_template();
// The icon of the app with this id (the file icons/ID.svg); nothing for any other id.
std::optional<std::string_view> app_icon(std::string_view id);

} // namespace hub::resources
