#include "commands/offline.hpp"

#include "config/app_config.hpp"

namespace hub {

std::string launcher_page_address(const AppHandle& app) {
    return app.private_scheme_base(config::k_loader_scheme) + "index";
}

std::string form_urlencode(std::string_view text) {
    constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                     (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_';
        if (plain) {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += k_hex[byte >> 4];
            out += k_hex[byte & 0x0F];
        }
    }
    return out;
}

CommandResult show_offline(AppHandle& app, const CommandArgs& args) {
    std::string address = launcher_page_address(app);
    if (auto return_to = args.optional_text("returnTo")) {
        address += "?return=" + form_urlencode(*return_to);
    }
    auto navigated = app.navigate_main_window(address);
    if (!navigated) {
        return fail("The Hub window is not open");
    }
    if (!*navigated) {
        return fail(navigated->error());
    }
    return Json(nullptr);
}

} // namespace hub
