// Windows command-line quoting, as a round trip: the arguments joined by join_windows_arguments and
// split again by the rules of CommandLineToArgvW (for the arguments after the program name, as
// Windows since 2008 and Wine apply them) are the arguments given.

#include "fuzz_input.hpp"
#include "platform/windows_command_line.hpp"

#include <string>
#include <vector>

using namespace hub::platform;

namespace {

// CommandLineToArgvW on the text after the program name. Space and tab separate arguments outside
// quotes. 2n backslashes before a quote give n backslashes and the quote opens or closes a quoted
// part; 2n+1 give n backslashes and a literal quote; backslashes not before a quote stay as they are.
// Quotes in a row after the first: every third one is a literal quote (qcount reaching 3).
std::vector<std::string> split_like_windows(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    bool started = false;
    int quotes = 0;          // open quotes: 0 outside, 1 inside (2 transiently)
    std::size_t slashes = 0; // backslashes just copied
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if ((c == ' ' || c == '\t') && quotes == 0) {
            if (started) {
                out.push_back(current);
                current.clear();
                started = false;
            }
            slashes = 0;
            ++i;
            continue;
        }
        started = true;
        if (c == '\\') {
            current.push_back(c);
            ++slashes;
            ++i;
            continue;
        }
        if (c == '"') {
            if (slashes % 2 == 0) {
                current.resize(current.size() - slashes / 2);
                ++quotes;
            } else {
                current.resize(current.size() - slashes / 2 - 1);
                current.push_back('"');
            }
            slashes = 0;
            ++i;
            while (i < text.size() && text[i] == '"') {
                if (++quotes == 3) {
                    current.push_back('"');
                    quotes = 0;
                }
                ++i;
            }
            if (quotes == 2) {
                quotes = 0;
            }
            continue;
        }
        current.push_back(c);
        slashes = 0;
        ++i;
    }
    if (started) {
        out.push_back(current);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The arguments, cut at each NUL (which no argument can hold). An empty input is no arguments.
    std::vector<std::string> arguments;
    if (size > 0) {
        for (auto part : hub::fuzz::split(hub::fuzz::as_text(data, size), '\0')) {
            arguments.emplace_back(part);
        }
    }
    const std::string joined = join_windows_arguments(arguments);
    HUB_FUZZ_CHECK(split_like_windows(joined) == arguments);
    for (const auto& argument : arguments) {
        HUB_FUZZ_CHECK(split_like_windows(quote_windows_argument(argument)) ==
                       std::vector<std::string>{argument});
    }
    return 0;
}
