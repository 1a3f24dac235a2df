#pragma once
// How the web view draws: with the desktop's OpenGL, unless that is a software rasteriser.
#include <string>
#include <string_view>

namespace tarvio::host {

// Mesa's llvmpipe, softpipe and swrast, and SwiftShader: OpenGL drawn by the CPU.
bool is_software_renderer(std::string_view gl_renderer);

// The renderer of the desktop's OpenGL, from a context on a window of its own that is never shown
// (a context on a window that shows the web view stops its drawing); empty when none can be made.
std::string desktop_gl_renderer();

}  // namespace tarvio::host
