// Which OpenGL renderers draw on the CPU, from the strings drivers report.
#include <gtest/gtest.h>

#include "host/rendering.hpp"

using tarvio::host::is_software_renderer;

// Runs is_software_renderer over a table of renderer strings and compares its verdicts. LLVM in
// the text must not decide by itself: the llvmpipe row is software, but the AMD row names LLVM too
// and is a graphics card.
TEST(Rendering, SoftwareRenderersAreToldFromGraphicsCards) {
    struct Case {
        const char* renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa DRI swrast", true},
        {"Software Rasterizer", true},
        {"Google SwiftShader", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6800 (radeonsi, navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce RTX 3070/PCIe/SSE2", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}
