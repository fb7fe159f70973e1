#include "common/scheme_request.hpp"

#include "common/text.hpp"

namespace hub {

std::string_view SchemeRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equals_ascii_nocase(key, name)) {
            return value;
        }
    }
    return {};
}

} // namespace hub
