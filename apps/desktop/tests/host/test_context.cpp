// The application context without a display: asset lookup, permissions, identity.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/app_context.hpp"

using namespace tarvio::context;

namespace {

// Makes the Brotli form in which the asset table takes its files. The encoder reads size as the
// room in the output and overwrites it with the length it wrote, so the final resize cuts the
// unused tail off.
std::string compress(const std::string& plain) {
    size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// A small set of assets with a page at the root, a page beside it, a page in a folder and a name
// with a space, enough to reach the different ways a path is resolved.
struct FixtureTable {
    std::vector<std::pair<std::string, std::string>> files = {
        {"/index.html", "<html>index</html>"},         {"/_app/immutable/entry/start.js", "export const start = 1;"},
        {"/_app/version.json", "{\"version\":\"1\"}"}, {"/about.html", "<html>about</html>"},
        {"/docs/index.html", "<html>docs</html>"},     {"/fonts/a b.woff2", "font"},
    };
    // Runs parallel to files: the same index gives a file's path, its compressed bytes and its
    // plain size. It is filled completely before the entries are built, so no entry is made from a
    // string that later growth of the vector would move.
    std::vector<std::string> compressed;
    std::vector<EmbeddedAsset> entries;
    FixtureTable() {
        for (auto& [path, plain] : files) compressed.push_back(compress(plain));
        for (size_t i = 0; i < files.size(); ++i)
            entries.push_back({files[i].first, compressed[i], files[i].second.size()});
    }
    // Passing false leaves out "/index.html", the file that unknown paths fall back to. The second
    // argument of the table, the inline script hashes, stays empty.
    AssetTable table(bool with_index = true) const {
        std::vector<EmbeddedAsset> chosen;
        for (const auto& e : entries)
            if (with_index || e.path != "/index.html") chosen.push_back(e);
        return AssetTable(std::span<const EmbeddedAsset>(chosen), {});
    }
};

}  // namespace

// A request is percent-decoded, then matched as it is, with ".html" added, or as a folder with an
// index: "/docs" has no file of its own and gives "/docs/index.html". A trailing slash does not
// matter, as "/about/" shows. What matches nothing gets the root index, so that the page can
// handle routes such as "/session/abc/def" itself.
TEST(AssetLookup, PathsResolveToTheRightFile) {
    FixtureTable fixture;
    AssetTable table = fixture.table();
    struct Case {
        const char* request;
        const char* served;
        // Follows the file served and not the request: the missing ".js" chunk is answered with
        // the index and therefore as HTML.
        const char* content_type;
    };
    const Case cases[] = {
        {"/", "/index.html", "text/html; charset=utf-8"},
        {"", "/index.html", "text/html; charset=utf-8"},
        {"/index.html", "/index.html", "text/html; charset=utf-8"},
        {"/%69ndex%2Ehtml", "/index.html", "text/html; charset=utf-8"},
        {"/_app/immutable/entry/start.js", "/_app/immutable/entry/start.js", "text/javascript; charset=utf-8"},
        {"/_app/version.json", "/_app/version.json", "application/json"},
        {"/about", "/about.html", "text/html; charset=utf-8"},
        {"/about/", "/about.html", "text/html; charset=utf-8"},
        {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
        {"/fonts/a%20b.woff2", "/fonts/a b.woff2", "font/woff2"},
        {"/settings", "/index.html", "text/html; charset=utf-8"},
        {"/session/abc/def", "/index.html", "text/html; charset=utf-8"},
        {"/_app/immutable/chunks/missing.js", "/index.html", "text/html; charset=utf-8"},
        {"/%ff%fe", "/index.html", "text/html; charset=utf-8"},
    };
    for (const Case& c : cases) {
        auto served = table.lookup(c.request);
        // The checks below dereference the result, so a miss has to stop the test here.
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, c.served) << c.request;
        EXPECT_EQ(served->content_type, c.content_type) << c.request;
    }
    auto start = table.lookup("/_app/immutable/entry/start.js");
    // The table was given compressed bytes, so equal plain text shows that the lookup decompresses
    // them.
    EXPECT_EQ(start->bytes, "export const start = 1;");
}

// Without an index there is nothing to fall back to and an unknown path is a miss, while "/about"
// is still found through its ".html" file.
TEST(AssetLookup, NotFoundOnlyWithoutIndex) {
    FixtureTable fixture;
    AssetTable table = fixture.table(false);
    EXPECT_FALSE(table.lookup("/settings"));
    EXPECT_TRUE(table.lookup("/about"));
}

TEST(AssetLookup, PercentDecodingReplacesInvalidUtf8) {
    EXPECT_EQ(percent_decode("/a%20b%23c"), "/a b#c");
    EXPECT_EQ(percent_decode("/%C3%A9t%C3%A9"), "/\xC3\xA9t\xC3\xA9");
    // The byte FF can't occur in UTF-8 and becomes the replacement character U+FFFD, whose
    // encoding is EF BF BD.
    EXPECT_EQ(percent_decode("/%ff"), "/\xEF\xBF\xBD");
    // Escapes with wrong digits or cut short at the end are kept as plain text.
    EXPECT_EQ(percent_decode("/%zz%4"), "/%zz%4");
}

TEST(AssetLookup, EmbeddedInterfaceHasItsIndex) {
    AssetTable table(embedded_assets(), embedded_inline_script_hashes());
    auto index = table.lookup("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->path, "/index.html");
    EXPECT_NE(index->bytes.find("<html"), std::string::npos);
    for (const auto& hash : table.inline_script_hashes()) {
        EXPECT_TRUE(hash.starts_with("sha256-")) << hash;
        // "sha256-" has 7 characters and the base64 text of a 32-byte digest has 44, padding
        // included, which makes 51.
        EXPECT_EQ(hash.size(), 51u) << hash;
    }
}

TEST(Permissions, ResolvedListHoldsTheGrantedCommands) {
    PermissionChecker checker = main_window_permissions();
    // An exact count, so that a grant added or dropped shows up here even if its name is not in
    // the sample below.
    EXPECT_EQ(checker.allowed().size(), 110u);
    Caller main{"main", true};
    for (const char* name : {"plugin:window|minimize",
                             "plugin:window|toggle_maximize",
                             "plugin:window|close",
                             "plugin:window|is_maximized",
                             "plugin:window|start_dragging",
                             "plugin:window|internal_toggle_maximize",
                             "plugin:event|listen",
                             "plugin:event|unlisten",
                             "plugin:dialog|open",
                             "plugin:dialog|save",
                             "plugin:process|restart",
                             "plugin:updater|check",
                             "plugin:updater|download_and_install",
                             "plugin:updater|confirm_start",
                             "plugin:app|version",
                             "plugin:app|name",
                             "plugin:local_data|keep_aside",
                             "plugin:log_stream|open",
                             "plugin:log_stream|read",
                             "plugin:log_stream|close"})
        EXPECT_TRUE(checker.check(name, main)) << name;
}

// The refusals have different causes: a command that was not granted, a granted one from a window
// with another label, one whose caller has the flag false, and one written in another letter case.
// The label "mainx" shows that a mere prefix is not enough.
TEST(Permissions, RefusalsNameTheCommand) {
    PermissionChecker checker = main_window_permissions();
    struct Case {
        const char* name;
        Caller caller;
    };
    const Case refused[] = {
        {"plugin:window|set_title", {"main", true}}, {"plugin:dialog|message", {"main", true}},
        {"plugin:dialog|ask", {"main", true}},       {"plugin:process|exit", {"main", true}},
        {"plugin:opener|open_url", {"main", true}},  {"plugin:window|minimize", {"other", true}},
        {"plugin:window|minimize", {"mainx", true}}, {"plugin:window|minimize", {"main", false}},
        {"plugin:Window|minimize", {"main", true}},
    };
    for (const Case& c : refused) {
        auto result = checker.check(c.name, c.caller);
        ASSERT_FALSE(result) << c.name;
        // The text is the same for each of these causes and names the command but not the caller.
        EXPECT_EQ(result.error(), std::string("Command ") + c.name + " not allowed by ACL");
    }
    // Plain command names are not host commands; the one with a "plugin:" prefix is.
    EXPECT_FALSE(PermissionChecker::is_host_command("store_tokens"));
    EXPECT_TRUE(PermissionChecker::is_host_command("plugin:window|close"));
    EXPECT_EQ(checker.opener_scope().size(), 4u);
}

// The pattern has to cover the whole text and respects letter case. A star also matches nothing at
// all, while a question mark stands for one character.
TEST(Permissions, GlobMatch) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_TRUE(glob_match("ma*", "main"));
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_TRUE(glob_match("m?in", "main"));
    EXPECT_FALSE(glob_match("main", "Main"));
    // The star may swallow "ain", but the "x" after it then finds nothing to match.
    EXPECT_FALSE(glob_match("m*x", "main"));
}

TEST(AppContextBuild, IdentityWindowAndIcon) {
    // Empty tables are enough here, as identity, window and icon do not come from the assets.
    auto context = build_app_context(AssetTable({}, {}));
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->identifier, "com.kovena.tarvio");
    EXPECT_EQ(context->identity.name, "Tarvio");
    EXPECT_EQ(context->identity.version.text(), "0.1.6");
    EXPECT_EQ(context->identity.description, "Tarvio - Multi-perspective gameplay recording and review");
    EXPECT_EQ(context->identity.package_name, "tarvio-desktop");
    ASSERT_EQ(context->windows.size(), 1u);
    const WindowSettings& w = context->windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Tarvio");
    EXPECT_EQ(w.width, 1400);
    EXPECT_EQ(w.height, 900);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.resizable);
    // 4096 bytes are 1024 pixels of four bytes each, in the order red, green, blue, alpha.
    ASSERT_EQ(context->icon.rgba.size(), 4096u);
    EXPECT_EQ(context->icon.rgba[0], 0xF5);
    // The last pixel starts at byte 4092, so these three are its green, blue and alpha.
    EXPECT_EQ(context->icon.rgba[4093], 0x9E);
    EXPECT_EQ(context->icon.rgba[4094], 0x0B);
    EXPECT_EQ(context->icon.rgba[4095], 0xFF);
    ASSERT_EQ(context->updater.endpoints.size(), 1u);
    EXPECT_TRUE(context->updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(context->updater.endpoints[0].ends_with("/latest.json"));
}

TEST(AppContextBuild, VersionTexts) {
    struct Case {
        const char* text;
        bool ok;
    };
    // The refused texts have, in turn, a leading zero, a missing third number, an empty
    // pre-release part, letters for numbers, nothing at all, and a fourth number.
    const Case cases[] = {{"0.1.6", true},   {"1.2.3-beta.1+build.5", true},
                          {"01.2.3", false}, {"1.2", false},
                          {"1.2.3-", false}, {"x.y.z", false},
                          {"", false},       {"1.2.3.4", false}};
    for (const Case& c : cases) EXPECT_EQ(bool(parse_semantic_version(c.text)), c.ok) << c.text;
    // A version text that cannot be parsed fails the whole build of the context, with no fallback
    // to the built-in version.
    EXPECT_FALSE(build_app_context(AssetTable({}, {}), "not-a-version"));
}
