// get_installed_apps and the loader's page route (discovery of both apps plus the template fill),
// per call. "fallback:0": both apps have per-user registry entries, so each is found at the first
// location (one read of the registry file). "fallback:1": no registry file; each app lies in the last
// program folder, so every location is tried first.

#include "commands/apps/discovery.hpp"
#include "loader/loader.hpp"
#include "support/local_apps.hpp"
#include "support/test_app.hpp"

#include <benchmark/benchmark.h>

namespace {

const std::string k_registry =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Talvex]\r\n"
    "\"InstallLocation\"=\"\\\"$ROOT/Talvex\\\"\"\r\n\"MainBinaryName\"=\"Talvex.exe\"\r\n"
    "\"DisplayVersion\"=\"2.4.1\"\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orrin]\r\n"
    "\"InstallLocation\"=\"$ROOT/Orrin\"\r\n\"MainBinaryName\"=\"Orrin.exe\"\r\n"
    "\"DisplayVersion\"=\"1.2.0\"\r\n";

// Installed with registry entries (found at the first location), or only in the last program folder
// with no registry file at all (every location tried).
void set_up(hub::test::LocalApps& computer, bool fallback) {
    if (fallback) {
        computer.set_folder("ProgramFiles", "pf");
        computer.set_folder("ProgramFiles(x86)", "pf86");
        computer.set_folder("LOCALAPPDATA", "local");
        computer.make_program("local/Talvex/Talvex.exe");
        computer.make_program("local/Orrin/Orrin.exe");
    } else {
        computer.write_registry(k_registry);
        computer.make_program("Talvex/Talvex.exe");
        computer.make_program("Orrin/Orrin.exe");
    }
}

void BM_GetInstalledApps(benchmark::State& state) {
    hub::test::LocalApps computer;
    set_up(computer, state.range(0) != 0);
    hub::test::TestApp host;
    hub::CommandArgs args;
    for (auto _ : state) {
        auto answer = hub::get_installed_apps(host.app(), args);
        if (!answer || answer->size() != 2) {
            state.SkipWithError("both apps should be found");
            break;
        }
        benchmark::DoNotOptimize(answer->dump());
    }
}
BENCHMARK(BM_GetInstalledApps)->ArgName("fallback")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_LoaderPageRoute(benchmark::State& state) {
    hub::test::LocalApps computer;
    set_up(computer, state.range(0) != 0);
    hub::test::TestApp host;
    host.app().state().set_hub_page_address("https://corvane.example/hub");
    for (auto _ : state) {
        auto response = hub::handle_loader_request(host.app(), {"http://loader.localhost/index", "GET", {}});
        if (response.status != 200) {
            state.SkipWithError("the page route should answer 200");
            break;
        }
        benchmark::DoNotOptimize(response.body.data());
    }
}
BENCHMARK(BM_LoaderPageRoute)->ArgName("fallback")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
