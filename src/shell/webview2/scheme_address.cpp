// Where Edge WebView2 reaches a private scheme: as a host under "localhost" on plain http, which the
// webview's resource filter answers before anything goes to the network.

#include "shell/scheme.hpp"

namespace hub {

std::string private_scheme_base(std::string_view scheme) {
    return "http://" + std::string(scheme) + ".localhost/";
}

} // namespace hub
