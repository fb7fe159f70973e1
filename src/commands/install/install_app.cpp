// install_app: look the app up, download its installer with progress, verify, run.

#include "commands/install/install.hpp"
#include "common/text.hpp"
#include "config/app_config.hpp"
#include "platform/memory.hpp"

#include <new>
#include <vector>

namespace hub {
namespace {

constexpr std::string_view k_ellipsis = "\u2026";

// What one download produced; dropped when the call ends.
struct Download {
    minisign::Hasher hasher; // fed as chunks arrive, so verifying costs one signature check
    std::uint64_t total = 0; // announced length, or 0
    std::uint64_t received = 0;
    std::vector<std::uint8_t> buffer;
    std::string error_body;             // body of a non-2xx answer
    std::optional<std::string> refusal; // a failure text of our own (size limits)
    std::optional<int> status;          // the final answer's status, once its head arrived
    bool error_body_unreadable = false;

    bool success() const { return status && *status >= 200 && *status <= 299; }
};

} // namespace

void emit_install_progress(AppHandle& app, std::string_view app_id, std::string_view stage, double progress,
                           std::string_view message) {
    Json payload = Json::object();
    payload["appId"] = std::string(app_id);
    payload["stage"] = std::string(stage);
    payload["progress"] = progress;
    payload["message"] = std::string(message);
    try {
        app.emit("install-progress", payload);
    } catch (...) { // NOLINT(bugprone-empty-catch)
        // Progress is best effort: the installation goes on.
    }
}

CommandResult install_app_with(AppHandle& app, const CommandArgs& args, const InstallOptions& options) {
    const std::string& app_id = args.text("appId");
    const SiteCredentials credentials{args.optional_text("token"), args.optional_text("cfAccessToken")};

    auto row = app_by_id(app.state(), app_id);
    if (!row) {
        return fail(row.error());
    }
    const CatalogueApp& entry = **row;
    const std::string display_name(entry.display_name);
    const std::string url = installer_download_url(app.config(), app.state(), entry.download_name);
    const std::string downloading = "Downloading " + display_name + std::string(k_ellipsis);
    emit_install_progress(app, app_id, "downloading", 0.0, downloading);

    auto client = build_install_client(options.client);
    if (!client) {
        return fail(client.error());
    }
    auto failure = [&](std::string text) {
        emit_install_progress(app, app_id, "error", 0.0, text);
        return fail(std::move(text));
    };

    Download download;
    net::Request request(url);
    apply_site_credentials(request, credentials);
    net::Handlers handlers;
    handlers.on_head = [&](const net::ResponseHead& head) {
        download.status = head.status;
        if (!download.success()) {
            return true;
        }
        download.total = head.content_length.value_or(0);
        const std::string too_large = "Download failed: response body too large (" +
                                      std::to_string(download.total) + " bytes announced) for url (" +
                                      head.url + ")";
        if (download.total > options.max_installer_bytes) {
            download.refusal = too_large;
            return false;
        }
        try {
            // Once, to the announced length: the buffer is never copied while it fills.
            download.buffer.reserve(static_cast<std::size_t>(download.total));
            platform::advise_large_buffer(download.buffer.data(), download.buffer.capacity());
        } catch (const std::bad_alloc&) {
            download.refusal = too_large;
            return false;
        } catch (const std::length_error&) {
            download.refusal = too_large;
            return false;
        }
        return true;
    };
    handlers.on_chunk = [&](std::span<const std::uint8_t> chunk) {
        if (!download.success()) {
            if (download.error_body.size() + chunk.size() > options.max_text_bytes) {
                download.error_body_unreadable = true;
                return false;
            }
            download.error_body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            return true;
        }
        if (download.received + chunk.size() > options.max_installer_bytes) {
            download.refusal = "Download interrupted: response body larger than " +
                               std::to_string(options.max_installer_bytes) + " bytes for url (" + url + ")";
            return false;
        }
        try {
            download.buffer.insert(download.buffer.end(), chunk.begin(), chunk.end());
        } catch (const std::bad_alloc&) {
            download.refusal =
                "Download interrupted: response body too large for memory for url (" + url + ")";
            return false;
        }
        download.hasher.update(chunk);
        download.received += chunk.size();
        const double progress =
            download.total != 0 ? static_cast<double>(download.received) / static_cast<double>(download.total)
                                : 0.0;
        emit_install_progress(app, app_id, "downloading", progress, downloading);
        return true;
    };
    auto sent = client->send(request, handlers);

    if (download.refusal) {
        download.buffer = {};
        return failure(*download.refusal);
    }
    if (!download.status) {
        return failure("Download failed: " + sent.error().description);
    }
    if (!download.success()) {
        // A body that cannot be read whole counts as empty text.
        std::string body =
            sent && !download.error_body_unreadable ? utf8_lossy(download.error_body) : std::string();
        return failure("Download returned " + net::status_text(*download.status) + ": " + body);
    }
    if (!sent) {
        download.buffer = {};
        return failure("Download interrupted: " + sent.error().description);
    }

    emit_install_progress(app, app_id, "verifying", 1.0,
                          "Verifying " + display_name + std::string(k_ellipsis));
    auto verified = check_installer_signature(entry, url, *client, credentials, download.hasher.finish(),
                                              app.config().installer_pubkey, options);
    if (!verified) {
        return failure(verified.error());
    }

    emit_install_progress(app, app_id, "installing", 1.0,
                          "Installing " + display_name + std::string(k_ellipsis));
    if (auto ran = run_installer(display_name, download.buffer); !ran) {
        return fail(ran.error());
    }
    emit_install_progress(app, app_id, "complete", 1.0, display_name + " installed successfully");
    return Json(nullptr);
}

CommandResult install_app(AppHandle& app, const CommandArgs& args) {
    return install_app_with(app, args, InstallOptions{});
}

} // namespace hub
