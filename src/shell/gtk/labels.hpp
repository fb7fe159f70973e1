#pragma once

#include <string>
#include <string_view>

namespace hub::gtk {

// GTK menu items and dbusmenu labels read "_" as a mnemonic mark; doubling it shows the page's text as
// written.
inline std::string literal_label(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '_') {
            out += '_';
        }
    }
    return out;
}

} // namespace hub::gtk
