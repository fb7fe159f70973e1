#pragma once
// How WebKit draws pages on this machine.
//
// WebKitGTK rasterises pages with Skia on the GPU by default. A machine without a GPU (a virtual
// machine, a remote session) has no DRI render node, and Mesa then runs that GL in software
// (llvmpipe): drawing text and animations that way costs the web process far more than Skia's own
// CPU rasteriser, and holds up the page's main thread while the GL work finishes.

#include <filesystem>

namespace hub::gtk {

// Whether dri (normally /dev/dri) holds a render node (renderD*) this process may open for reading
// and writing: the device WebKit draws through on the GPU.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

// Before GTK starts and before the first web process: without a GPU render node, asks WebKit for
// CPU rasterisation (WEBKIT_SKIA_ENABLE_CPU_RENDERING, which the web processes inherit and programs the
// Hub starts do not). A value the user set already is left as it is.
void prefer_cpu_rendering_without_gpu();

} // namespace hub::gtk
