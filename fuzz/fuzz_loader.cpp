// The loader scheme's routing: any address, method and headers get one of its answers, with exactly
// its two headers, and the open route acts only for the launcher page's own request. The computer is
// an empty temporary folder, so no app is ever found, let alone started.

#include "fuzz_input.hpp"
#include "loader/loader.hpp"
#include "shell/headless_app.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unistd.h>

using namespace hub;

namespace {

HeadlessApp& app() {
    static std::unique_ptr<HeadlessApp> instance = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "hub-fuzz-loader-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
            ::unsetenv(name);
        }
        auto config = config::build_app_config();
        if (!config) {
            std::abort();
        }
        return std::make_unique<HeadlessApp>(std::move(*config));
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The address, the method, then one header per line ("name: value").
    auto lines = fuzz::split(fuzz::as_text(data, size), '\n', 2);
    SchemeRequest request{std::string(lines[0]), std::string(lines[1]), {}};
    for (std::size_t i = 2; i < lines.size(); ++i) {
        auto colon = lines[i].find(": ");
        if (colon != std::string_view::npos) {
            request.headers.emplace_back(lines[i].substr(0, colon), lines[i].substr(colon + 2));
        }
    }
    (void)request_origin(request.address);
    auto response = handle_loader_request(app(), request);
    HUB_FUZZ_CHECK(response.headers.size() == 2);
    HUB_FUZZ_CHECK(response.headers[0].first == "content-type");
    HUB_FUZZ_CHECK(response.headers[1] == (std::pair<std::string, std::string>{"cache-control", "no-store"}));
    const int status = response.status;
    HUB_FUZZ_CHECK(status == 200 || status == 403 || status == 404 || status == 409);
    if (status == 403) {
        // Refused: the request was not the launcher page's fetch.
        HUB_FUZZ_CHECK(request.method != "GET" ||
                       request.header(k_launcher_header) != k_launcher_header_value ||
                       !request.header("Origin").empty());
    }
    HUB_FUZZ_CHECK(!(status == 200 && response.headers[0].second == "application/json")); // nothing opens
    return 0;
}
