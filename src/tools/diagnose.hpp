#pragma once
// hubctl diagnose: the support report. Everything a support person asks for first, in one text:
// version, build id, system, webview runtime, proxy, configured origins, installed apps, the log's
// last lines.

#include "config/app_config.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace hub {

// The proxy in use, as the proxy environment variables set it ("HTTPS_PROXY=http://proxy:3128,
// NO_PROXY=localhost"), user information hidden; "none" when none is set.
std::string proxy_from_environment();

// The report. log_folder: where the log is (nothing when the system cannot tell).
std::string support_report(const config::AppConfig& config,
                           const std::optional<std::filesystem::path>& log_folder);

} // namespace hub
