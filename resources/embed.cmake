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
embed_file(orrin "${SOURCE_DIR}/icons/orrin.svg" OFF)
embed_file(talvex "${SOURCE_DIR}/icons/talvex.svg" OFF)

file(WRITE "${OUTPUT}.tmp" "// Generated from resources/ by embed.cmake; do not edit.
#include \"resources/embedded.hpp\"

namespace hub::resources {
namespace {
constexpr unsigned char k_page[] = {
${page}};
constexpr unsigned char k_orrin[] = {
${orrin}};
constexpr unsigned char k_talvex[] = {
${talvex}};
std::string_view view(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}
} // namespace

std::string_view launcher_page_template() { return view(k_page, sizeof k_page); }
std::string_view orrin_icon() { return view(k_orrin, sizeof k_orrin); }
std::string_view talvex_icon() { return view(k_talvex, sizeof k_talvex); }

} // namespace hub::resources
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
