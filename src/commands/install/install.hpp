#pragma once
// Installing the maker's apps: the download website's addresses, the install HTTP client and the
// page's credentials, the signature step, the run step and the install_app command.

#include "commands/apps/catalogue.hpp"
#include "commands/dispatch.hpp"
#include "minisign/minisign.hpp"
#include "net/http_client.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hub {

namespace config {
struct AppConfig;
}

// The page's credentials for one call. Absent means not sent; a present value is sent unchanged,
// even when empty. Never stored, logged or put in any text.
struct SiteCredentials {
    std::optional<std::string> token;           // "Authorization: Bearer " + token
    std::optional<std::string> cf_access_token; // "Cookie: CF_Authorization=" + value
};

// The QA download origin in QA mode, else the production one (QA mode is worked out at each call).
std::string download_origin(const config::AppConfig& config, const HubState& state);
// download origin + "/download/" + download name + "/windows".
std::string installer_download_url(const config::AppConfig& config, const HubState& state,
                                   std::string_view download_name);
// The download address + "?format=signature".
std::string installer_signature_url(std::string_view download_url);

// Limits of an installation. The defaults are the program's; tests shorten them.
struct InstallOptions {
    net::ClientOptions client;
    // Largest installer accepted: an announced length above it, or a body without a length that
    // grows past it, ends the call as a download failure instead of exhausting memory.
    std::uint64_t max_installer_bytes = std::uint64_t{2} << 30;
    // Largest body read from a non-2xx answer (to show it) or from the signature address.
    std::uint64_t max_text_bytes = std::uint64_t{1} << 20;
};

// A client for one installation, or "Failed to build HTTP client: " + the client's description.
Result<net::HttpClient> build_install_client(const net::ClientOptions& options = {});

// Adds Authorization, then Cookie, each only when present.
void apply_site_credentials(net::Request& request, const SiteCredentials& credentials);

// Verifies installer bytes against a signature text with the key text (base64 of a .pub file).
// Failure: "Installer public key is malformed: ", "Installer signature is malformed: " or
// "Installer signature does not match the downloaded bytes: " followed by the reason text.
Result<void> verify_installer(std::span<const std::uint8_t> bytes, std::string_view signature_text,
                              std::string_view key_text);
// The same with the BLAKE2b-512 digest of the bytes, computed while they arrived.
Result<void> verify_installer_digest(const minisign::Digest& digest, std::string_view signature_text,
                                     std::string_view key_text);

// Fetches the installer's detached signature and verifies it, or tolerates its absence when the row
// does not require one (one "[install] " line on standard error). Result: proceed, or the failure text.
Result<void> check_installer_signature(const CatalogueApp& app, std::string_view download_url,
                                       net::HttpClient& client, const SiteCredentials& credentials,
                                       const minisign::Digest& digest, std::string_view key_text,
                                       const InstallOptions& options = {});

// Saves the installer as "<display name>-Setup.exe" in the temporary folder, runs it with "/S",
// waits, and deletes it. Installations of the same app take turns at this step.
// Failure: "Failed to save installer: ", "Installer failed to start: " or "Installer exited with: ".
Result<void> run_installer(std::string_view display_name, std::span<const std::uint8_t> bytes);

// The exit status text: "exit code: N" (lower-case hex with "0x" when the top bit is set), or how a
// signal ended the process.
std::string exit_status_text(const platform::ExitStatus& status);

// Emits one "install-progress" event {appId, stage, progress, message}; failures are ignored.
void emit_install_progress(AppHandle& app, std::string_view app_id, std::string_view stage, double progress,
                           std::string_view message);

// The install_app command: appId (required), token and cfAccessToken (optional).
CommandResult install_app(AppHandle& app, const CommandArgs& args);
CommandResult install_app_with(AppHandle& app, const CommandArgs& args, const InstallOptions& options);

} // namespace hub
