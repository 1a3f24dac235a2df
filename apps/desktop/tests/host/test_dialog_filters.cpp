// Dialog filters match extensions in any letter case.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include "host/dialogs.hpp"

// Each letter becomes a bracket pair of both its cases and a digit stays as it is. The star is put
// in brackets so that it matches a literal star and is no wildcard.
TEST(DialogFilters, ExtensionsMatchInAnyCase) {
    using tarvio::host::any_case_pattern;
    EXPECT_EQ(any_case_pattern("mkv"), "*.[mM][kK][vV]");
    EXPECT_EQ(any_case_pattern("mp4"), "*.[mM][pP]4");
    EXPECT_EQ(any_case_pattern("a*b"), "*.[aA][*][bB]");
    for (const char* name : {"clip.mkv", "CLIP.MKV", "Clip.MkV", "my clip #1.mKv"})
        EXPECT_EQ(fnmatch(any_case_pattern("mkv").c_str(), name, 0), 0) << name;
    for (const char* name : {"clip.mp4", "clip.mkv.txt", "mkv"})
        EXPECT_NE(fnmatch(any_case_pattern("mkv").c_str(), name, 0), 0) << name;
}
