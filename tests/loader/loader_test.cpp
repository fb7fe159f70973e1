#include "common/hub_state.hpp"
#include "loader/loader.hpp"
#include "resources/embedded.hpp"
#include "support/local_apps.hpp"
#include "support/minisign_tool.hpp"
#include "support/test_app.hpp"
#include "support/wait.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace hub {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers headers_for(const std::string& type) {
    return {{"content-type", type}, {"cache-control", "no-store"}};
}

// A plain GET: a navigation or an image.
SchemeRequest get(std::string address) {
    return {std::move(address), "GET", {}};
}

// A request as the launcher page's own fetch makes it.
SchemeRequest from_launcher(std::string address) {
    return {std::move(address), "GET", {{"X-Corvane-Launcher", "open"}}};
}

TEST(LoaderRouting, EveryPathGetsOneOfTheThreeAnswers) {
    test::LocalApps computer; // nothing installed
    test::TestApp host;
    const std::string html = "text/html; charset=utf-8";
    const std::string json = "application/json";
    // Each app's own picture: the Orrin tile's background, the Talvex leaf's fill.
    const std::string orrin_icon(resources::app_icon("orrin").value_or(""));
    const std::string talvex_icon(resources::app_icon("talvex").value_or(""));
    ASSERT_NE(orrin_icon.find("#FAFAF8"), std::string::npos);
    ASSERT_NE(talvex_icon.find("#f4f3ee"), std::string::npos);
    struct Case {
        const char* address;
        int status;
        std::string type;
        std::string body; // exact, or empty for the page
    } cases[] = {
        {"/", 200, html, ""},
        {"", 200, html, ""},
        {"loader://localhost", 200, html, ""},
        {"loader://localhost?return=x", 200, html, ""},
        {"http://loader.localhost/index?return=http%3A%2F%2Fx", 200, html, ""},
        {"/index", 200, html, ""},
        {"/anything/else", 200, html, ""},
        {"/icon", 200, html, ""},
        {"/open", 200, html, ""},
        {"/icons/orrin", 200, html, ""},
        {"/ICON/orrin", 200, html, ""},
        {"/icon/orrin", 200, "image/svg+xml", orrin_icon},
        {"loader://localhost/icon/talvex?v=2", 200, "image/svg+xml", talvex_icon},
        {"///icon/talvex", 200, "image/svg+xml", talvex_icon},
        {"/icon/orrin/", 404, "text/plain", "No such icon"},
        {"/icon/", 404, "text/plain", "No such icon"},
        {"/icon/Orrin", 404, "text/plain", "No such icon"},
        {"/icon/%6Frrin", 404, "text/plain", "No such icon"},
        {"/open/", 409, json, R"({"message":"Unknown app: ","ok":false})"},
        {"//open/Talvex", 409, json, R"({"message":"Unknown app: Talvex","ok":false})"},
        {"/open/%74alvex", 409, json, R"({"message":"Unknown app: %74alvex","ok":false})"},
        {"/open/talvex/", 409, json, R"({"message":"Unknown app: talvex/","ok":false})"},
        {"/open/talvex", 409, json, R"({"message":"Talvex is not installed","ok":false})"},
        {"http://loader.localhost/open/orrin?x=1#y", 409, json,
         R"({"message":"Orrin is not installed","ok":false})"},
        {"/open/\xFF", 409, json, "{\"message\":\"Unknown app: \xEF\xBF\xBD\",\"ok\":false}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto response = handle_loader_request(host.app(), from_launcher(c.address));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.headers, headers_for(c.type));
        if (c.body.empty()) {
            EXPECT_TRUE(response.body.starts_with("<!doctype html>\r\n"));
        } else {
            EXPECT_EQ(response.body, c.body);
        }
    }
}

TEST(LoaderRouting, OpenActsOnlyForTheLauncherPagesOwnRequest) {
    test::LocalApps computer;
    computer.set_folder("ProgramFiles", "pf");
    const auto started = computer.root() / "started";
    computer.make_program("pf/Talvex/Talvex.exe", "#!/bin/sh\necho x >> '" + started.string() + "'\n");
    test::TestApp host;
    const std::string address = "loader://localhost/open/talvex";
    const std::string refused = R"({"message":"Apps open only from the Hub's launcher page","ok":false})";
    const HeaderList header = {{"X-Corvane-Launcher", "open"}};
    struct Case {
        const char* what;
        SchemeRequest request;
    } cases[] = {
        {"a navigation", {address, "GET", {{"Accept", "text/html"}}}},
        {"an image", {address, "GET", {{"Accept", "image/*"}, {"Origin", "http://127.0.0.1:5174"}}}},
        {"a preflight",
         {address,
          "OPTIONS",
          {{"Origin", "http://127.0.0.1:5174"},
           {"Access-Control-Request-Method", "GET"},
           {"Access-Control-Request-Headers", "x-corvane-launcher"}}}},
        {"another method", {address, "POST", header}},
        {"HEAD", {address, "HEAD", header}},
        {"another header value", {address, "GET", {{"X-Corvane-Launcher", "1"}}}},
        {"a foreign origin",
         {address, "GET", {{"x-corvane-launcher", "open"}, {"Origin", "http://127.0.0.1"}}}},
        {"an opaque origin", {address, "GET", {{"X-Corvane-Launcher", "open"}, {"Origin", "null"}}}},
        {"the origin of the other platform",
         {address, "GET", {{"X-Corvane-Launcher", "open"}, {"Origin", "http://loader.localhost"}}}},
        {"a bare path with an origin",
         {"/open/talvex", "GET", {{"X-Corvane-Launcher", "open"}, {"Origin", "x"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto response = handle_loader_request(host.app(), c.request);
        EXPECT_EQ(response.status, 403);
        EXPECT_EQ(response.headers, headers_for("application/json")); // no Access-Control-Allow-*
        EXPECT_EQ(response.body, refused);
    }
    EXPECT_FALSE(std::filesystem::exists(started)); // refused before anything is looked up

    // The page's fetch: with the header, and with no Origin or its own.
    for (const SchemeRequest& request :
         {from_launcher(address),
          SchemeRequest{
              address, "GET", {{"Origin", "loader://localhost"}, {"X-CORVANE-LAUNCHER", "open"}}}}) {
        auto response = handle_loader_request(host.app(), request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.headers, headers_for("application/json"));
        EXPECT_EQ(response.body, R"({"ok":true})");
    }
    test::wait_until([&] { return test::split_lines(test::read_text_file(started)).size() >= 2; });
    EXPECT_EQ(test::read_text_file(started), "x\nx\n");
}

TEST(LoaderPage, ServedFlagIsSetByThePageRouteOnly) {
    test::LocalApps computer;
    test::TestApp host;
    handle_loader_request(host.app(), get("/icon/orrin"));
    handle_loader_request(host.app(), from_launcher("/open/talvex"));
    EXPECT_FALSE(host.app().state().launcher_page_served());
    handle_loader_request(host.app(), get("/index"));
    EXPECT_TRUE(host.app().state().launcher_page_served());
    handle_loader_request(host.app(), get("/icon/orrin"));
    EXPECT_TRUE(host.app().state().launcher_page_served());
}

std::string script_line(const std::string& page, const std::string& start) {
    auto at = page.find(start);
    if (at == std::string::npos) {
        return {};
    }
    return page.substr(at, page.find("\r\n", at) - at);
}

TEST(LoaderPage, FilledWithTheHubPageAddressAndTheLaunchers) {
    test::LocalApps computer;
    computer.make_program("o/Orrin.exe");
    // A version that tries to close the script element reaches the page escaped.
    computer.write_registry(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orrin]\r\n"
        "\"InstallLocation\"=\"$ROOT/o\"\r\n\"MainBinaryName\"=\"Orrin.exe\"\r\n"
        "\"DisplayVersion\"=\"1.0</script><b>x\"\r\n");
    test::TestApp host;

    // Before the address is settled, the built-in default: the production site's hub page.
    auto early = handle_loader_request(host.app(), get("/")).body;
    EXPECT_EQ(script_line(early, "const REMOTE"),
              "const REMOTE = '" + host.app().config().site_origin + "/hub';");

    host.app().state().set_hub_page_address("https://qa.corvane.example/hub");
    auto page = handle_loader_request(host.app(), get("/index")).body;
    EXPECT_EQ(script_line(page, "const REMOTE"), "const REMOTE = 'https://qa.corvane.example/hub';");
    // QA mode: the QA names; the version's "<" written as \u003c.
    EXPECT_EQ(script_line(page, "const APPS"), "const APPS = [{\"id\":\"talvex\",\"name\":\"Talvex QA\","
                                               "\"installed\":false,\"version\":null}];");

    test::TestApp prod_host;
    prod_host.app().state().set_hub_page_address("https://corvane.example/hub");
    page = handle_loader_request(prod_host.app(), get("/index")).body;
    EXPECT_EQ(script_line(page, "const APPS"),
              "const APPS = [{\"id\":\"talvex\",\"name\":\"Talvex\",\"installed\":false,\"version\":null},"
              "{\"id\":\"orrin\",\"name\":\"Orrin\",\"installed\":true,\"version\":\"1.0\\u003c/"
              "script>\\u003cb>x\"}];");
    EXPECT_EQ(page.find("</script><b>"), std::string::npos);
    EXPECT_EQ(page.find("{{"), std::string::npos);
    // CR LF line ends throughout.
    for (std::size_t at = page.find('\n'); at != std::string::npos; at = page.find('\n', at + 1)) {
        ASSERT_EQ(page[at - 1], '\r') << at;
    }
}

TEST(LoaderPage, TemplateFilling) {
    EXPECT_EQ(
        fill_launcher_page("R={{REMOTE_URL}};A={{APPS}};B={{APPS}}", "https://x.example/hub?a='{{APPS}}'",
                           R"([{"name":"a<b"}])"),
        R"(R=https://x.example/hub?a='[{"name":"a\u003cb"}]';A=[{"name":"a\u003cb"}];B=[{"name":"a\u003cb"}])");
    auto page = resources::launcher_page_template();
    EXPECT_EQ(page.find("{{REMOTE_URL}}"), page.rfind("{{REMOTE_URL}}"));
    EXPECT_EQ(page.find("{{APPS}}"), page.rfind("{{APPS}}"));
    EXPECT_NE(page.find("{{APPS}}"), std::string_view::npos);
}

TEST(LoaderRequestPath, OnlyThePathCounts) {
    struct Case {
        const char* address;
        const char* path;
    } cases[] = {
        {"loader://localhost/open/talvex?x", "/open/talvex"},
        {"http://loader.localhost/", "/"},
        {"http://loader.localhost", "/"},
        {"loader://localhost#frag", "/"},
        {"/index?return=a", "/index"},
        {"//open/x", "//open/x"},
        {"loader:/icon/orrin", "/icon/orrin"},
        {"", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(request_path(c.address), c.path);
    }
}

TEST(LoaderRequestOrigin, SchemeAndAuthority) {
    struct Case {
        const char* address;
        const char* origin;
    } cases[] = {
        {"loader://localhost/open/talvex", "loader://localhost"},
        {"http://loader.localhost/open/x?y", "http://loader.localhost"},
        {"loader://localhost", "loader://localhost"},
        {"loader://localhost?x#y", "loader://localhost"},
        {"/open/talvex", ""},
        {"loader:/open/talvex", ""},
        {"://x/", ""},
        {"/a:b//c", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(request_origin(c.address), c.origin);
    }
}

} // namespace
} // namespace hub
