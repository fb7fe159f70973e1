#include "shell/gtk/render_mode.hpp"
#include "support/temp_folder.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace hub::gtk {
namespace {

TEST(RenderMode, OnlyAnAccessibleRenderNodeCountsAsAGpu) {
    struct Case {
        std::vector<std::string> entries;
        bool gpu;
    };
    const Case cases[] = {
        {{}, false},
        {{"card0", "by-path"}, false}, // a display device alone: software GL
        {{"card0", "renderD128"}, true},
        {{"renderD129"}, true},
    };
    for (const auto& c : cases) {
        test::TempFolder dri;
        for (const auto& entry : c.entries) {
            std::ofstream(dri.path() / entry).put('\0');
        }
        EXPECT_EQ(has_gpu_render_node(dri.path()), c.gpu) << ::testing::PrintToString(c.entries);
    }
    EXPECT_FALSE(has_gpu_render_node("/nonexistent/dri"));
}

} // namespace
} // namespace hub::gtk
