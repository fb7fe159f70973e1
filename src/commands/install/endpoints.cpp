// The download website's addresses, the install client and the page's credentials.

#include "commands/install/install.hpp"
#include "config/app_config.hpp"

namespace hub {

std::string download_origin(const config::AppConfig& config, const HubState& state) {
    return is_qa_mode(state) ? config.qa_download_origin : config.download_origin;
}

std::string installer_download_url(const config::AppConfig& config, const HubState& state,
                                   std::string_view download_name) {
    return download_origin(config, state) + "/download/" + std::string(download_name) + "/windows";
}

std::string installer_signature_url(std::string_view download_url) {
    return std::string(download_url) + "?format=signature";
}

Result<net::HttpClient> build_install_client(const net::ClientOptions& options) {
    auto client = net::HttpClient::build(options);
    if (!client) {
        return fail("Failed to build HTTP client: " + client.error());
    }
    return std::move(*client);
}

void apply_site_credentials(net::Request& request, const SiteCredentials& credentials) {
    // A value with control characters is not refused here: the client refuses the whole request
    // before sending anything ("builder error"), which the download step reports.
    if (credentials.token) {
        request.add_header("Authorization", "Bearer " + *credentials.token);
    }
    if (credentials.cf_access_token) {
        request.add_header("Cookie", "CF_Authorization=" + *credentials.cf_access_token);
    }
}

} // namespace hub
