#include "common/hub_state.hpp"
#include "loader/loader.hpp"
#include "resources/embedded.hpp"
#include "support/local_apps.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

namespace hub {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers headers_for(const std::string& type) {
    return {{"content-type", type}, {"cache-control", "no-store"}};
}

TEST(LoaderRouting, EveryPathGetsOneOfTheThreeAnswers) {
    test::LocalApps computer; // nothing installed
    test::TestApp host;
    const std::string html = "text/html; charset=utf-8";
    const std::string json = "application/json";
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
        {"/icon/orrin", 200, "image/svg+xml", std::string(resources::orrin_icon())},
        {"loader://localhost/icon/talvex?v=2", 200, "image/svg+xml", std::string(resources::talvex_icon())},
        {"///icon/talvex", 200, "image/svg+xml", std::string(resources::talvex_icon())},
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
        auto response = handle_loader_request(host.app(), c.address);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.headers, headers_for(c.type));
        if (c.body.empty()) {
            EXPECT_TRUE(response.body.starts_with("<!doctype html>\r\n"));
        } else {
            EXPECT_EQ(response.body, c.body);
        }
    }
}

TEST(LoaderRouting, OpenStartsAnInstalledApp) {
    test::LocalApps computer;
    computer.set_folder("ProgramFiles", "pf");
    computer.make_program("pf/Talvex/Talvex.exe");
    test::TestApp host;
    auto response = handle_loader_request(host.app(), "loader://localhost/open/talvex");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers, headers_for("application/json"));
    EXPECT_EQ(response.body, R"({"ok":true})");
}

TEST(LoaderPage, ServedFlagIsSetByThePageRouteOnly) {
    test::LocalApps computer;
    test::TestApp host;
    handle_loader_request(host.app(), "/icon/orrin");
    handle_loader_request(host.app(), "/open/talvex");
    EXPECT_FALSE(host.app().state().launcher_page_served());
    handle_loader_request(host.app(), "/index");
    EXPECT_TRUE(host.app().state().launcher_page_served());
    handle_loader_request(host.app(), "/icon/orrin");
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
    auto early = handle_loader_request(host.app(), "/").body;
    EXPECT_EQ(script_line(early, "const REMOTE"),
              "const REMOTE = '" + host.app().config().site_origin + "/hub';");

    host.app().state().set_hub_page_address("https://qa.corvane.example/hub");
    auto page = handle_loader_request(host.app(), "/index").body;
    EXPECT_EQ(script_line(page, "const REMOTE"), "const REMOTE = 'https://qa.corvane.example/hub';");
    // QA mode: the QA names; the version's "<" written as \u003c.
    EXPECT_EQ(script_line(page, "const APPS"), "const APPS = [{\"id\":\"talvex\",\"name\":\"Talvex QA\","
                                               "\"installed\":false,\"version\":null}];");

    test::TestApp prod_host;
    prod_host.app().state().set_hub_page_address("https://corvane.example/hub");
    page = handle_loader_request(prod_host.app(), "/index").body;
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

} // namespace
} // namespace hub
