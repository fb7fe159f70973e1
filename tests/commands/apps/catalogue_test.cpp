#include "commands/apps/catalogue.hpp"

#include <gtest/gtest.h>

namespace hub {
namespace {

TEST(Catalogue, QaModeFollowsTheHubPageAddress) {
    struct Case {
        const char* address; // nullptr: not yet set
        bool qa;
    } cases[] = {
        {nullptr, false},
        {"https://corvane.com/hub", false},
        {"https://qa.corvane.com/hub", true},
        {"https://corvane.com/hub?from=qa.example", true}, // anywhere in the address
        {"https://QA.corvane.com/hub", false},             // case-sensitive
        {"https://qa-corvane.com/hub", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address ? c.address : "(unset)");
        HubState state;
        if (c.address) {
            state.set_hub_page_address(c.address);
        }
        EXPECT_EQ(is_qa_mode(state), c.qa);
        auto talvex = app_by_id(state, "talvex");
        ASSERT_TRUE(talvex);
        EXPECT_EQ((*talvex)->id, "talvex");
        EXPECT_EQ((*talvex)->download_name, c.qa ? "talvex-qa" : "talvex");
        EXPECT_EQ((*talvex)->display_name, c.qa ? "Talvex QA" : "Talvex");
        auto rows = active_catalogue(state);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].id, "talvex");
        EXPECT_EQ(rows[1].id, "orrin");
        EXPECT_TRUE(rows[0].announced);
        EXPECT_FALSE(rows[1].announced);
        EXPECT_FALSE(rows[0].signing_required || rows[1].signing_required);
    }
}

TEST(Catalogue, UnknownIdsKeepTheirExactText) {
    HubState state;
    for (const char* id : {"Talvex", "", "talvex-qa", "talvex ", "orrin/"}) {
        SCOPED_TRACE(id);
        auto found = app_by_id(state, id);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), std::string("Unknown app: ") + id);
        EXPECT_FALSE(is_catalogue_id(id));
    }
    EXPECT_TRUE(is_catalogue_id("talvex"));
    EXPECT_TRUE(is_catalogue_id("orrin"));
}

} // namespace
} // namespace hub
