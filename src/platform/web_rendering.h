#pragma once

// How the web view renders. On a machine without a GPU, WebKit's GPU painting runs on a software
// rasteriser that compiles its shaders at start-up, which holds the first screen back for seconds
// and costs memory; painting on the CPU shows the same screen without that work.

#include <filesystem>

namespace kalvo::platform {

// Whether `dri_folder` (the kernel's /dev/dri) holds a render node, the sign of a GPU that can
// render for the web process.
bool has_render_node(const std::filesystem::path& dri_folder);

// WebKit's hardware-acceleration policy stays as it is: painting without accelerated compositing
// starts sooner and with less memory still, but the view then gives a WebDriver client no
// screenshot, which the window's own tests read.
//
// Chooses CPU painting for the web processes when the machine has no render node, unless the
// environment already decides it. The web processes inherit the choice, so this must run before
// the first web view exists, and before any thread starts (it changes the environment).
void choose_web_rendering();

} // namespace kalvo::platform
