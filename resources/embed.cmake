# Turns the resource files into byte arrays in one C++ source file (run with cmake -P).
# -DSOURCE_DIR=<resources folder> -DOUTPUT=<file.cpp>. The page template is given CR LF line ends.

function(embed_file var path crlf)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  if(crlf)
    string(REPLACE "0x0d,0x0a," "0x0a," bytes "${bytes}")
    string(REPLACE "0x0a," "0x0d,0x0a," bytes "${bytes}")
  endif()
  # Break the array into lines of 16 bytes so compilers and diffs stay comfortable.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
  set(${var} "${bytes}" PARENT_SCOPE)
endfunction()

embed_file(page "${SOURCE_DIR}/launcher.html" ON)

# Every icons/ID.svg is the icon of the app with that id.
file(GLOB icon_files "${SOURCE_DIR}/icons/*.svg")
list(SORT icon_files)
set(icon_arrays "")
set(icon_rows "")
set(index 0)
foreach(icon_file IN LISTS icon_files)
  get_filename_component(id "${icon_file}" NAME_WE)
  embed_file(icon "${icon_file}" OFF)
  string(APPEND icon_arrays "constexpr unsigned char k_icon_${index}[] = {\n${icon}};\n")
  string(APPEND icon_rows "    {\"${id}\", view(k_icon_${index}, sizeof k_icon_${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from resources/ by embed.cmake; do not edit.
#include \"resources/embedded.hpp\"

#include <utility>

namespace hub::resources {
namespace {
constexpr unsigned char k_page[] = {
${page}};
${icon_arrays}std::string_view view(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}
const std::pair<std::string_view, std::string_view> k_icons[] = {
${icon_rows}};
} // namespace

std::string_view launcher_page_template() { return view(k_page, sizeof k_page); }

std::optional<std::string_view> app_icon(std::string_view id) {
    for (const auto& [icon_id, svg] : k_icons) {
        if (icon_id == id) {
            return svg;
        }
    }
    return std::nullopt;
}

} // namespace hub::resources
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
