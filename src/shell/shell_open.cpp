#include "shell/shell_open.hpp"

#include "bridge/call_args.hpp"
#include "bridge/router.hpp"

#include <array>

namespace hub {
namespace {

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

Result<void> check_shell_open_address(std::string_view address) {
    if (address.size() > k_max_shell_open_address) {
        return fail("Scoped shell IO error: the address is longer than " +
                    std::to_string(k_max_shell_open_address) + " characters and is not allowed to be opened");
    }
    constexpr std::array<std::string_view, 4> k_prefixes{"mailto:", "tel:", "http://", "https://"};
    for (auto prefix : k_prefixes) {
        if (!address.starts_with(prefix)) {
            continue;
        }
        auto rest = address.substr(prefix.size());
        // One word character, then any character but a line break (the word may go on; what follows
        // it needs only one such character, and the word's own second character is one).
        if (rest.size() >= 2 && is_word_char(rest[0]) && rest[1] != '\n' && rest[1] != '\r') {
            return {};
        }
    }
    return fail("Scoped shell IO error: the address " + std::string(address) +
                " is not allowed to be opened");
}

void register_shell_open(PluginRegistry& registry, AddressOpener opener) {
    registry.add("plugin:shell|open",
                 [opener = std::move(opener)](AppHandle&, const Caller&, CommandCall& call) {
                     const Json* path = call_argument(call, "path");
                     if (path == nullptr || !path->is_string()) {
                         call.answer->reject("invalid args `path` for command `open`: expected a string");
                         return;
                     }
                     const auto& address = path->get_ref<const std::string&>();
                     if (auto allowed = check_shell_open_address(address); !allowed) {
                         call.answer->reject(allowed.error());
                         return;
                     }
                     if (auto opened = opener(address); !opened) {
                         call.answer->reject("cannot open the address: " + opened.error());
                         return;
                     }
                     call.answer->resolve(nullptr);
                 });
}

} // namespace hub
