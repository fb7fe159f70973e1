#include "plugins/path/path_commands.hpp"

#include "bridge/call_args.hpp"
#include "bridge/router.hpp"
#include "common/task_pool.hpp"
#include "config/app_config.hpp"
#include "log/log_files.hpp"
#include "platform/files.hpp"
#include "plugins/path/path_rules.hpp"

#include <array>
#include <optional>
#include <system_error>

namespace hub {
namespace {

using platform::UserFolder;

// Path texts beyond these are no path any system takes.
constexpr std::size_t k_max_path_bytes = std::size_t{32} * 1024;
constexpr std::size_t k_max_path_parts = 256;

struct NamedFolder {
    std::string_view name;
    UserFolder folder;
    bool of_app; // joined with the application identifier
};

constexpr std::array k_named_folders{
    NamedFolder{"home", UserFolder::Home, false},
    NamedFolder{"desktop", UserFolder::Desktop, false},
    NamedFolder{"documents", UserFolder::Documents, false},
    NamedFolder{"downloads", UserFolder::Downloads, false},
    NamedFolder{"pictures", UserFolder::Pictures, false},
    NamedFolder{"music", UserFolder::Music, false},
    NamedFolder{"videos", UserFolder::Videos, false},
    NamedFolder{"public", UserFolder::Public, false},
    NamedFolder{"templates", UserFolder::Templates, false},
    NamedFolder{"data", UserFolder::Data, false},
    NamedFolder{"localData", UserFolder::LocalData, false},
    NamedFolder{"config", UserFolder::Config, false},
    NamedFolder{"cache", UserFolder::Cache, false},
    NamedFolder{"appConfig", UserFolder::Config, true},
    NamedFolder{"appLocalData", UserFolder::LocalData, true},
    NamedFolder{"appCache", UserFolder::Cache, true},
};

std::string bad_args(std::string_view key, std::string_view command, std::string_view expected) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: expected " +
           std::string(expected);
}

Result<std::string> path_arg(const CommandCall& call, const char* key, std::string_view command,
                             bool optional = false) {
    const Json* value = call_argument(call, key);
    if (optional && (value == nullptr || value->is_null())) {
        return std::string();
    }
    if (value == nullptr || !value->is_string()) {
        return fail(bad_args(key, command, "a string"));
    }
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > k_max_path_bytes || text.find('\0') != std::string::npos) {
        return fail(bad_args(key, command, "a path of at most 32 KiB without NUL characters"));
    }
    return text;
}

Result<std::vector<std::string>> paths_arg(const CommandCall& call, std::string_view command) {
    const Json* value = call_argument(call, "paths");
    if (value == nullptr || !value->is_array() || value->size() > k_max_path_parts) {
        return fail(bad_args("paths", command, "an array of at most 256 strings"));
    }
    std::vector<std::string> parts;
    std::size_t total = 0;
    for (const auto& item : *value) {
        if (!item.is_string()) {
            return fail(bad_args("paths", command, "an array of at most 256 strings"));
        }
        parts.push_back(item.get<std::string>());
        total += parts.back().size();
        if (total > k_max_path_bytes || parts.back().find('\0') != std::string::npos) {
            return fail(bad_args("paths", command, "paths of at most 32 KiB in all without NUL characters"));
        }
    }
    return parts;
}

// A command answering one value computed from its arguments, on the calling thread.
template <class F> PluginCommand answer_with(F compute) {
    return [compute](AppHandle&, const Caller&, CommandCall& call) {
        Result<Json> answer = compute(call);
        if (!answer) {
            call.answer->reject(answer.error());
            return;
        }
        call.answer->resolve(*answer);
    };
}

} // namespace

// A command that takes one path and answers rule(style, path).
template <class Rule> PluginCommand one_path_command(paths::Style style, const char* command, Rule rule) {
    return answer_with([style, command, rule](const CommandCall& call) -> Result<Json> {
        auto path = path_arg(call, "path", command);
        if (!path) {
            return fail(path.error());
        }
        return rule(style, *path);
    });
}

Result<std::filesystem::path> named_directory(const AppHandle& app, std::string_view name) {
    auto missing = [&] {
        return fail("the system does not say where the " + std::string(name) + " directory is");
    };
    auto of_app = [&](std::optional<std::filesystem::path> base) -> std::optional<std::filesystem::path> {
        if (!base) {
            return std::nullopt;
        }
        return *base / platform::path_from_utf8(app.config().identifier);
    };
    std::optional<std::filesystem::path> found;
    if (name == "temp") {
        found = platform::temp_dir();
    } else if (name == "appData") {
        found = app.app_data_dir();
    } else if (name == "appLog") {
        found = log_folder(app.config().identifier); // where the program's own log is written
    } else {
        auto it = std::find_if(k_named_folders.begin(), k_named_folders.end(),
                               [&](const NamedFolder& f) { return f.name == name; });
        if (it == k_named_folders.end()) {
            return fail("unknown directory " + std::string(name));
        }
        found = platform::user_folder(it->folder);
        if (it->of_app) {
            found = of_app(found);
        }
    }
    if (!found || found->empty()) {
        return missing();
    }
    return *found;
}

void register_path_commands(PluginRegistry& registry) {
    const auto style = paths::native_style();
    registry.add("plugin:path|normalize", one_path_command(style, "normalize", &paths::normalize));
    registry.add("plugin:path|dirname", one_path_command(style, "dirname", &paths::dirname));
    registry.add("plugin:path|extname", one_path_command(style, "extname", &paths::extname));
    registry.add("plugin:path|is_absolute", one_path_command(style, "is_absolute", &paths::is_absolute));
    registry.add("plugin:path|basename", answer_with([style](const CommandCall& call) -> Result<Json> {
                     auto path = path_arg(call, "path", "basename");
                     if (!path) {
                         return fail(path.error());
                     }
                     auto ext = path_arg(call, "ext", "basename", true);
                     if (!ext) {
                         return fail(ext.error());
                     }
                     return paths::basename(style, *path, *ext);
                 }));
    registry.add("plugin:path|join", answer_with([style](const CommandCall& call) -> Result<Json> {
                     auto parts = paths_arg(call, "join");
                     if (!parts) {
                         return fail(parts.error());
                     }
                     return paths::join(style, *parts);
                 }));
    registry.add("plugin:path|resolve", answer_with([style](const CommandCall& call) -> Result<Json> {
                     auto parts = paths_arg(call, "resolve");
                     if (!parts) {
                         return fail(parts.error());
                     }
                     std::error_code error;
                     auto current = std::filesystem::current_path(error);
                     if (error) {
                         return fail("cannot read the current folder: " + error.message());
                     }
                     return paths::resolve(style, *parts, platform::path_to_utf8(current));
                 }));
    // Finding a folder may read a small file (the XDG user directories): off the main thread.
    registry.add("plugin:path|resolve_directory", [style](AppHandle& app, const Caller&, CommandCall& call) {
        const Json* directory = call_argument(call, "directory");
        if (directory == nullptr || !directory->is_string()) {
            call.answer->reject(
                bad_args("directory", "resolve_directory", "a directory name such as \"appData\""));
            return;
        }
        auto path = path_arg(call, "path", "resolve_directory", true);
        if (!path) {
            call.answer->reject(path.error());
            return;
        }
        app.runtime().tasks.spawn([&app, style, name = directory->get<std::string>(), path = std::move(*path),
                                   answer = call.answer] {
            auto folder = named_directory(app, name);
            if (!folder) {
                answer->reject(folder.error());
                return;
            }
            auto base = platform::path_to_utf8(*folder);
            answer->resolve(path.empty() ? paths::normalize(style, base) : paths::join(style, {base, path}));
        });
    });
}

} // namespace hub
