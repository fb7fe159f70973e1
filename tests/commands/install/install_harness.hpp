#pragma once
// A headless Hub whose download website is a test server on 127.0.0.1, with its own installer key
// and its own temporary folder, recording every event.

#include "commands/dispatch.hpp"
#include "commands/install/install.hpp"
#include "config/app_config.hpp"
#include "shell/headless_app.hpp"
#include "support/http_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace hub::test {

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An installer script: checks it got "/S" and empty input, records that it ran, then does `body`.
inline std::string installer_script(const std::filesystem::path& record, const std::string& body = "exit 0") {
    return "#!/bin/sh\n"
           "input=$(cat)\n"
           "printf 'args=%s input=%s\\n' \"$*\" \"$input\" >> '" +
           record.string() + "'\n" + body + "\n";
}

// One "stage progress" line per event, for comparing sequences.
inline std::vector<std::string> stages(const std::vector<RecordedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) {
        std::ostringstream line;
        line << event.payload.at("stage").get<std::string>() << " "
             << event.payload.at("progress").get<double>();
        out.push_back(line.str());
    }
    return out;
}

class InstallHarness {
public:
    // log: where the app logs (none: it keeps no log).
    explicit InstallHarness(std::shared_ptr<Log> log = nullptr)
        : m_key(make_key_pair(m_folder.path(), "installer")) {
        std::filesystem::create_directory(temp());
        auto config = config::build_app_config();
        if (!config) {
            throw std::runtime_error(config.error());
        }
        config->download_origin = server.origin();
        config->qa_download_origin = server.origin() + "/qa-host";
        config->installer_pubkey = m_key.public_base64();
        m_app = std::make_unique<HeadlessApp>(
            std::move(*config),
            [this](std::string_view name, const Json& payload) {
                std::lock_guard lock(m_mutex);
                m_events.push_back({std::string(name), payload});
            },
            std::move(log));
    }

    ~InstallHarness() {
        // Connection threads first: they may still be in a handler, and nothing they could reach
        // (the app, the folder, the events) goes before they are joined.
        server.stop();
        m_app.reset();
    }
    InstallHarness(const InstallHarness&) = delete;
    InstallHarness& operator=(const InstallHarness&) = delete;

    HeadlessApp& app() { return *m_app; }
    const std::filesystem::path& folder() const { return m_folder.path(); }
    std::filesystem::path temp() const { return m_folder.path() / "temp"; }
    std::filesystem::path record() const { return m_folder.path() / "record.txt"; }
    // Points TMPDIR elsewhere until the harness goes.
    void set_tmpdir(const std::filesystem::path& folder) { m_tmpdir.set(folder.string()); }
    std::string download_url(std::string_view name = "talvex") const {
        return server.url("/download/" + std::string(name) + "/windows");
    }

    std::vector<RecordedEvent> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // Signs bytes with the harness key (or a legacy signature) and returns the signature text.
    std::string sign(std::string_view bytes, bool legacy = false) { return sign_with(m_key, bytes, legacy); }
    std::string sign_with(const KeyPair& key, std::string_view bytes, bool legacy = false) {
        auto file = m_folder.path() / ("signed-" + std::to_string(m_signed++));
        write_text_file(file, bytes);
        return sign_file(key, file, legacy);
    }
    KeyPair other_key() { return make_key_pair(m_folder.path(), "other"); }

    // Serves the installer and its signature (nothing at the signature address when empty).
    void publish(const std::string& name, const std::string& installer, const std::string& signature) {
        server.route("/download/" + name + "/windows",
                     [installer, signature](const RecordedRequest& r, Connection& c) {
                         if (r.target.find("?format=signature") != std::string::npos) {
                             signature.empty() ? c.respond(404, "Not Found", "no signature")
                                               : c.respond(200, "OK", signature);
                         } else {
                             c.respond(200, "OK", installer);
                         }
                     });
    }

    // Calls install_app as the page would, through the command table.
    Answer install(Json args) {
        return call_and_wait([this](CommandCall& call) { handle_command(*m_app, call); }, "install_app",
                             std::move(args));
    }
    // Calls the command body with limits of the test's choosing.
    Answer install_with(Json args, const InstallOptions& options) {
        const CommandSpec* entry = nullptr;
        for (const auto& s : command_table()) {
            if (s.name == "install_app") {
                entry = &s;
            }
        }
        auto extracted = extract_args(*entry, Payload(std::move(args)));
        auto result = install_app_with(*m_app, *extracted, options);
        return result ? Answer{true, *result} : Answer{false, Json(result.error())};
    }

    HttpServer server;

private:
    TempFolder m_folder;
    ScopedEnv m_tmpdir{"TMPDIR", temp().string()}; // the install's own folders land in temp()
    KeyPair m_key;
    int m_signed = 0;
    std::mutex m_mutex;
    std::vector<RecordedEvent> m_events;
    std::unique_ptr<HeadlessApp> m_app; // last: waits for its tasks, which record into the members above
};

// The names of the entries left in a folder; an install's own folder there counts, empty or not.
inline std::vector<std::string> entries_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

} // namespace hub::test
