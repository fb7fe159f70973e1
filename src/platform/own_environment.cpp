// The record of the variables the Hub set for itself; portable. The environment is one per process,
// so this record of changes to it is too.

#include "platform/own_environment.hpp"

#include <algorithm>
#include <mutex>

namespace hub::platform {
namespace {

struct OwnNames {
    std::mutex mutex;
    std::vector<std::string> names;
};

OwnNames& own_names() {
    static OwnNames names;
    return names;
}

} // namespace

void remember_own_environment_name(std::string_view name) {
    auto& own = own_names();
    std::lock_guard lock(own.mutex);
    if (std::find(own.names.begin(), own.names.end(), name) == own.names.end()) {
        own.names.emplace_back(name);
    }
}

std::vector<std::string> own_environment_names() {
    auto& own = own_names();
    std::lock_guard lock(own.mutex);
    return own.names;
}

} // namespace hub::platform
