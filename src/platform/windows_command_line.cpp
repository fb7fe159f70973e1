#include "platform/windows_command_line.hpp"

namespace hub::platform {

std::string quote_windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // 2n backslashes stand for n, and one more makes the quote literal.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote must not be escaped by trailing backslashes.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string join_windows_arguments(std::span<const std::string> arguments) {
    std::string out;
    for (const auto& argument : arguments) {
        if (!out.empty()) {
            out += ' ';
        }
        out += quote_windows_argument(argument);
    }
    return out;
}

std::string msi_property_argument(std::string_view name, std::string_view value) {
    std::string out(name);
    out += "=\"";
    for (char c : value) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
    return out;
}

} // namespace hub::platform
