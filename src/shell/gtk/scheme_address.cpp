// Where WebKitGTK reaches a private scheme: it serves a scheme of its own in-process, but no "http"
// host, so the scheme keeps its name.

#include "shell/scheme.hpp"

namespace hub {

std::string private_scheme_base(std::string_view scheme) {
    return std::string(scheme) + "://localhost/";
}

} // namespace hub
