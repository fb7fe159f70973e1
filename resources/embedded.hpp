#pragma once
// Resources built into the program: the offline launcher page template (UTF-8, CR LF line ends,
// with the markers "{{REMOTE_URL}}" and "{{APPS}}") and the two app icons (SVG, 512 by 512).

#include <string_view>

namespace hub::resources {

std::string_view launcher_page_template();
std::string_view orrin_icon();
std::string_view talvex_icon();

} // namespace hub::resources
