// The host's rule for a web process that ended: the page again, the start page after a quick
// end, and no loop of reloads for a page that keeps ending.
#include <gtest/gtest.h>

#include <vector>

#include "host/page_recovery.hpp"

using tarvio::host::PageRecovery;
using Answer = PageRecovery::Answer;
using namespace std::chrono_literals;

// Made-up end times are fed to PageRecovery and its answers compared, so no test has to wait. An
// end soon after the previous one moves the answer on from ReloadSamePage to LoadStartPage twice
// and then GiveUp, while a gap of 30 seconds already counts as long. The answers depend on the
// earlier calls, so times are passed in rising order and each case gets its own PageRecovery.
TEST(PageRecovery, ReloadsUntilThePageKeepsEndingRightAfterItsReloads) {
    struct Case {
        const char* name;
        std::vector<std::chrono::seconds> ends;  // since the first end
        std::vector<Answer> answers;
    };
    const Case cases[] = {
        {"one end", {0s}, {Answer::ReloadSamePage}},
        {"ends far apart",
         {0s, 40s, 80s, 120s, 160s},
         {Answer::ReloadSamePage, Answer::ReloadSamePage, Answer::ReloadSamePage, Answer::ReloadSamePage,
          Answer::ReloadSamePage}},
        {"ends right after each reload",
         {0s, 2s, 4s, 6s, 8s},
         {Answer::ReloadSamePage, Answer::LoadStartPage, Answer::LoadStartPage, Answer::GiveUp, Answer::GiveUp}},
        {"a page that lived a while starts the count again",
         {0s, 2s, 4s, 60s, 62s, 64s, 66s},
         {Answer::ReloadSamePage, Answer::LoadStartPage, Answer::LoadStartPage, Answer::ReloadSamePage,
          Answer::LoadStartPage, Answer::LoadStartPage, Answer::GiveUp}},
        {"just past the quick limit",
         {0s, 30s, 60s, 90s},
         {Answer::ReloadSamePage, Answer::ReloadSamePage, Answer::ReloadSamePage, Answer::ReloadSamePage}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageRecovery recovery;
        const auto start = PageRecovery::Clock::now();
        std::vector<Answer> answers;
        // In the fourth case the end at 60s comes 56 seconds after the one at 4s, so it is
        // answered with ReloadSamePage and the two start page loads are available again.
        for (auto end : c.ends) answers.push_back(recovery.page_ended(start + end));
        EXPECT_EQ(answers, c.answers);
    }
}

TEST(PageRecovery, AskingForThePageAgainStartsTheCountAfresh) {
    PageRecovery recovery;
    const auto start = PageRecovery::Clock::now();
    for (auto end : {0s, 1s, 2s}) recovery.page_ended(start + end);
    ASSERT_EQ(recovery.page_ended(start + 3s), Answer::GiveUp);
    recovery.start_afresh(start + 100s);
    // Measured from the 100s given to start_afresh, this end is a quick one, hence LoadStartPage
    // and not ReloadSamePage.
    EXPECT_EQ(recovery.page_ended(start + 101s), Answer::LoadStartPage);
    EXPECT_EQ(recovery.page_ended(start + 102s), Answer::LoadStartPage);
    EXPECT_EQ(recovery.page_ended(start + 103s), Answer::GiveUp);
}
