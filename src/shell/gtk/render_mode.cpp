#include "shell/gtk/render_mode.hpp"

#include "platform/environment.hpp"

#include <unistd.h>

namespace hub::gtk {

bool has_gpu_render_node(const std::filesystem::path& dri) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with("renderD") &&
            ::access(it->path().c_str(), R_OK | W_OK) == 0) {
            return true;
        }
    }
    return false;
}

void prefer_cpu_rendering_without_gpu() {
    if (!has_gpu_render_node()) {
        // Called on the main thread before GTK, WebKit or any worker thread starts: nothing reads
        // the environment concurrently. For the web processes only: programs the Hub starts do not
        // inherit it.
        platform::set_own_environment_variable("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
    }
}

} // namespace hub::gtk
