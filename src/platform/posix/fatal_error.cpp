#include "platform/fatal_error.hpp"

#include <cstdio>

namespace hub::platform {

void report_fatal_error(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
}

} // namespace hub::platform
