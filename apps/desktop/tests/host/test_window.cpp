// The real executable in a private X server: the page protocol, persistence across restarts,
// the navigation guards, the start-up failure and what the window shows.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "window_harness.hpp"

using namespace window_test;
using tarvio::Json;

namespace {

// The tests start a built program with a display and a profile of their own, let a script act
// inside its page and check the JSON that comes back. Where the script needs no help,
// run_page_script does the whole round. Where mouse or keys are needed, the test sets the
// variables, starts a Child, waits for TEST-LOADED and only then sends input with xdotool, because
// earlier input would find no page to receive it. The restart test also reads /proc, to compare
// the sockets of the application with those of its helper processes.
const std::string PROTOCOL_SCRIPT = page_script("host/page_scripts/protocol.js");

}  // namespace

TEST(Window, PageProtocolAndGuards) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    auto result = run_page_script(display, profile, PROTOCOL_SCRIPT);
    ASSERT_TRUE(result);
    const Json& r = *result;
    EXPECT_EQ(r["nope"], Json({{"err", "Command nope not found"}}));
    EXPECT_EQ(r["empty"], Json({{"err", "Command  not found"}}));
    EXPECT_EQ(
        r["saveBufferMissing"],
        Json({{"err",
               "invalid args `seconds` for command `save_buffer`: command save_buffer missing required key seconds"}}));
    // Ends the test if the call was let through, since the next check reads the text of err. Only
    // the front of that text is fixed here, not the reader's own words about the value.
    ASSERT_TRUE(r["saveBufferNegative"].contains("err")) << r.dump();
    EXPECT_TRUE(r["saveBufferNegative"]["err"].get<std::string>().starts_with(
        "invalid args `seconds` for command `save_buffer`: "));
    EXPECT_EQ(r["tokens"], Json({{"ok", {{"token", nullptr}, {"refresh_token", nullptr}}}}));
    // Two kinds of refusal are kept apart: set_title and exit are turned down by the ACL, while
    // plugin:menu|new is answered as not supported by this host.
    EXPECT_EQ(r["acl"], Json({{"err", "Command plugin:window|set_title not allowed by ACL"}}));
    EXPECT_EQ(r["aclExit"], Json({{"err", "Command plugin:process|exit not allowed by ACL"}}));
    EXPECT_EQ(r["version"], Json({{"ok", "0.1.6"}}));
    EXPECT_EQ(r["unsupported"], Json({{"err", "Command plugin:menu|new is not supported by this host"}}));
    EXPECT_EQ(r["wrongKeyStatus"], 403);
    EXPECT_EQ(r["noKeyStatus"], 403);
    // The 403 answers alone do not show that the calls had no effect. The tokens must also read as
    // they did before, both null, and no tokens.json may have appeared on disk.
    EXPECT_EQ(r["tokensAfterForeignCalls"], r["tokens"]);
    EXPECT_FALSE(std::filesystem::exists(profile.root() / "config" / "tarvio" / "tokens.json"));
    EXPECT_EQ(r["subframeBridge"], "undefined");
    EXPECT_EQ(r["inlineScriptRan"], true);
    EXPECT_EQ(r["appScriptRan"], true);
    EXPECT_EQ(r["unhashedInlineRan"], false);
    EXPECT_EQ(r["event"]["event"], "fixture-event");
    EXPECT_EQ(r["event"]["payload"], Json({{"n", 1}}));
    EXPECT_TRUE(r["afterUnlisten"].is_null());
    EXPECT_EQ(r["stillHere"], "tarvio://localhost/");
    const std::string csp = r["csp"].get<std::string>();
    EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self' 'sha256-")) << csp;
    // The origin is taken from the page's own answer instead of a fixed text. The space after it
    // makes the match end with the origin, so one ending in port 4000 is not found in a policy
    // that names port 40001.
    EXPECT_NE(csp.find("media-src 'self' " + r["mediaOrigin"].get<std::string>() + " "), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-src 'none'; object-src 'none'; base-uri 'none'"), std::string::npos) << csp;
}

TEST(Window, TokensAndLocalStorageSurviveRestart) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    auto first = run_page_script(display, profile, page_script("host/page_scripts/tokens_restart_store.js"));
    ASSERT_EQ(first, Json(true));
    // The profile is all that the two runs share, so what this script reads must have been kept
    // there by the first. That is why a failed first run ends the test.
    auto second = run_page_script(display, profile, page_script("host/page_scripts/tokens_restart_read.js"));
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["tokens"], Json({{"token", "access-1"}, {"refresh_token", "refresh-1"}}));
    EXPECT_EQ((*second)["stored"], "kept");
}

TEST(Window, ContextFailureExits101WithOneLine) {
    Profile profile;
    Display display;
    auto env = profile.env(display);
    env["TARVIO_TEST_FAIL_CONTEXT"] = "1";
    Child app({binary("tarvio").string()}, env);
    auto status = app.wait_exit(20s);
    ASSERT_TRUE(status);
    // An exit status exists only if the process ended by itself; one killed by a signal fails here
    // and not with a misleading number below.
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 101);
    EXPECT_TRUE(app.out().empty()) << app.out();
    // Needed by the next check: with no output, size() - 1 wraps round to the very value find
    // returns for no match, and the two would be equal.
    ASSERT_FALSE(app.err().empty());
    // The first line break must be the last character, which allows exactly one line. For
    // "failed\n" find gives 6 and the size is 7.
    EXPECT_EQ(app.err().find('\n'), app.err().size() - 1) << app.err();
}

// The application's own build has no page test hooks: the variables that drive them change
// nothing, the page's script never runs and the context is built as usual.
TEST(Window, TheApplicationBuildIgnoresThePageTestHooks) {
    Profile profile;
    Display display;
    ASSERT_TRUE(display.ok());
    auto env = profile.env(display);
    env["TARVIO_TEST_SCRIPT_FILE"] = profile.write_script("script.js", "return 1;").string();
    env["TARVIO_TEST_QUIT_AFTER_SCRIPT"] = "1";
    // The same variable makes the other executable end with 101 in the test above.
    env["TARVIO_TEST_FAIL_CONTEXT"] = "1";
    Child app({binary("tarvio-application-entry").string()}, env);
    // That something does not happen can only be shown by waiting, so this normally takes the full
    // 8 seconds. A failed start would have ended the process in that time, which is why the check
    // after it can be short.
    EXPECT_FALSE(app.wait_line("TEST-", 8s)) << app.out();
    EXPECT_FALSE(app.wait_exit(100ms)) << app.err();  // still running: neither quit nor failed
}

TEST(Window, MouseBackAndForwardDoNotNavigate) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    auto env = profile.env(display);
    env["TARVIO_TEST_SCRIPT_FILE"] =
        profile.write_script("mouse.js", page_script("host/page_scripts/mouse_back_forward.js")).string();
    env["TARVIO_TEST_QUIT_AFTER_SCRIPT"] = "1";
    Child app({binary("tarvio-fixture-window").string()}, env);
    ASSERT_TRUE(app.wait_line("TEST-LOADED", 60s));
    ASSERT_TRUE(display.wait_for_window());
    // X numbers the side buttons 8 for back and 9 for forward. The pointer stays where this call
    // puts it, so the later clicks land on the same spot.
    display.run({"/usr/bin/xdotool", "mousemove", "700", "450", "click", "8"});
    tarvio::test::let_time_pass(300ms);  // a person's pause between presses, each handled on its own
    display.run({"/usr/bin/xdotool", "click", "9"});
    tarvio::test::let_time_pass(300ms);
    display.run({"/usr/bin/xdotool", "click", "1"});  // the left button still reaches the page
    auto result = app.wait_result(30s);
    ASSERT_TRUE(result) << app.err();
    // The page counts buttons from 0, so X's button 1 arrives as 0, and back and forward would
    // show up as 3 and 4. The single entry proves two things: the side buttons never reached the
    // page's listener, and the listener was working.
    EXPECT_EQ((*result)["buttons"], Json::array({0}));
    EXPECT_EQ((*result)["path"], "/first");
}

// A menu opens as a further window of the application, mapped while it shows.
int menu_windows(const Display& display) {
    // xdotool prints one window id on each line, so counting the lines that are not empty counts
    // the windows. Other visible windows of the application can be among them, so callers compare
    // with a count taken earlier and not with zero.
    std::istringstream ids(
        display.run({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "com.kovena.tarvio"}));
    int count = 0;
    for (std::string line; std::getline(ids, line);) count += !line.empty();
    return count;
}

// The web view's own menu (Back, Forward, Reload, Inspect) never opens: a Reload would drop the
// page's state. In a text field the editing actions still do.
TEST(Window, RightClickOpensOnlyTheEditingMenu) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    auto env = profile.env(display);
    env["TARVIO_TEST_SCRIPT_FILE"] =
        profile.write_script("menu.js", page_script("host/page_scripts/right_click_menu.js")).string();
    env["TARVIO_TEST_QUIT_AFTER_SCRIPT"] = "1";
    Child app({binary("tarvio-fixture-window").string()}, env);
    ASSERT_TRUE(app.wait_line("TEST-LOADED", 60s));
    ASSERT_TRUE(display.wait_for_window());
    const int before = menu_windows(display);

    display.run({"/usr/bin/xdotool", "mousemove", "250", "620", "click", "3"});
    const auto asked = std::chrono::steady_clock::now();
    const bool editing_menu = tarvio::test::eventually([&] { return menu_windows(display) > before; });
    // Shows how fast this machine opens a menu, which sets how long to wait below for one that
    // must not come. A menu that took 900ms gives a wait of 2.7 seconds; one that took 100ms gives
    // the minimum of 2.
    const auto shown_after = std::chrono::steady_clock::now() - asked;
    EXPECT_TRUE(editing_menu) << "no menu over the text field";
    display.run({"/usr/bin/xdotool", "mousemove", "1000", "700", "click", "1"});  // a click beside it closes it
    // The outcome is left to the ASSERT that follows. The menu has to be gone before going on, or
    // it would take the next clicks and spoil the comparison with before.
    tarvio::test::eventually([&] { return menu_windows(display) == before; });
    ASSERT_EQ(menu_windows(display), before) << "the editing menu stayed open";

    display.run({"/usr/bin/xdotool", "mousemove", "700", "300", "click", "3"});
    // Three times as long as the editing menu took, and at least two seconds.
    tarvio::test::let_time_pass(std::max<std::chrono::steady_clock::duration>(3 * shown_after, 2s));
    EXPECT_EQ(menu_windows(display), before) << "a menu opened over the page";
    // Clicks where the right button was just pressed. An open menu would take this click, so its
    // arrival in the page is further proof that there was none.
    display.run({"/usr/bin/xdotool", "click", "1"});
    auto result = app.wait_result(60s);
    ASSERT_TRUE(result) << app.err();
    // The click that closed the editing menu went to the menu, not to the page.
    EXPECT_EQ((*result)["seen"], Json::array({"INPUT", "BODY", "click"}));
    EXPECT_EQ((*result)["path"], "/");
}

TEST(Window, ScreenshotShowsThePage) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    const fs::path shot = fs::path(TARVIO_BINARY_DIR) / "window-fixture.png";
    auto env = profile.env(display);
    env["TARVIO_TEST_SCRIPT_FILE"] = profile.write_script("shot.js", page_script("host/page_scripts/screenshot.js"))
                                         .string();
    // TEST_QUIT_AFTER_SCRIPT is not set here, because the window has to stay up until the picture
    // has been taken.
    Child app({binary("tarvio-fixture-window").string()}, env);
    auto status = app.wait_result(60s);
    ASSERT_EQ(status, Json("host bridge ready"));
    // Takes the whole screen, so the points read below are screen positions and fit only while the
    // window sits at the top left corner.
    display.run({"/usr/bin/import", "-window", "root", shot.string()});
    // The fixture's amber title bar at the top left, its dark page below.
    std::string bar = display.run({"/usr/bin/convert", shot.string(), "-format", "%[hex:p{900,20}]", "info:"});
    std::string page = display.run({"/usr/bin/convert", shot.string(), "-format", "%[hex:p{700,600}]", "info:"});
    // Compares only the front, as further digits such as an alpha value may follow the six of the
    // colour.
    EXPECT_TRUE(bar.starts_with("F59E0B")) << bar;
    EXPECT_TRUE(page.starts_with("111827")) << page;
}

TEST(Window, RawBytesWithoutTheWebExtensionAndLargeAnswersArriveWholeAndOnlyOnce) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    const fs::path root = profile.recordings_root();
    std::string bytes;
    // Since 7 is odd, i * 7 runs through all 256 byte values before it repeats, zero and those
    // above 0x7F included. The 196615 bytes are three blocks of 64 KiB and 7 more, so an answer
    // cut at a block boundary shows in the length.
    for (int i = 0; i < 3 * 65536 + 7; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
    std::ofstream(root / "bytes.bin", std::ios::binary) << bytes;
    std::string text;
    // Each line carries a two-byte character and quotation marks, so more than 3 MiB of text has
    // to come through both UTF-8 decoding and JSON escaping.
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) text += "line " + std::to_string(i) + " \xC3\xA9 \"quoted\"\n";
    std::ofstream(root / "log.txt", std::ios::binary) << text;
    // Without the web extension, as where it is not installed: the bytes come over loopback HTTP.
    const std::string exe = executable_without_web_extension(profile).string();
    // exe is a named string because the pointer from c_str() must stay valid during the whole
    // call.
    auto result = run_page_script(display, profile,
                                  "const path = " + Json((root / "bytes.bin").string()).dump() + ";\n" +
                                      page_script("host/page_scripts/raw_bytes_over_loopback.js"),
                                  exe.c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["isBuffer"], true);
    EXPECT_EQ((*result)["length"], bytes.size());
    EXPECT_EQ((*result)["ok"], true);
    // Asking a second time for the same bytes must fail: they are handed out once.
    EXPECT_EQ((*result)["again"], 404);
    // text.size() counts bytes, two for each accented letter, so the page's figure has to be a
    // count of UTF-8 bytes and not the length of its string.
    EXPECT_EQ((*result)["textLength"], text.size());
    // The first line takes 19 bytes with its line break, and the `li` of the second makes 21.
    EXPECT_EQ((*result)["textStart"], text.substr(0, 21));  // 20 UTF-16 units, one of them two bytes
}

TEST(Window, TitleBarControlsWithAWindowManager) {
    Display display(true);
    ASSERT_TRUE(display.ok());
    // Maximizing and minimizing are requests that a window manager carries out, so without one the
    // answers below would mean nothing.
    ASSERT_TRUE(display.has_window_manager());
    Profile profile;
    auto result = run_page_script(display, profile, page_script("host/page_scripts/title_bar_controls.js"));
    ASSERT_TRUE(result);
    const Json& r = *result;
    EXPECT_EQ(r["before"], false);
    EXPECT_EQ(r["maximized"], true);
    EXPECT_EQ(r["heardMaximized"], true);
    EXPECT_EQ(r["restored"], true);
    EXPECT_EQ(r["heardRestored"], true);
    // After the restore the window must be back at its starting size, not merely out of the
    // maximized state.
    EXPECT_EQ(r["size"]["width"], 1400);
    EXPECT_EQ(r["size"]["height"], 900);
    EXPECT_TRUE(r["dragWithoutPress"].is_null());
    EXPECT_EQ(r["minimized"], true);
}

TEST(Window, CloseButtonEndsTheProcess) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    auto env = profile.env(display);
    env["TARVIO_TEST_SCRIPT_FILE"] = profile.write_script("close.js", page_script("host/page_scripts/close_button.js"))
                                         .string();
    Child app({binary("tarvio-fixture-window").string()}, env);
    ASSERT_TRUE(app.wait_line("TEST-LOADED", 60s));
    // TEST_QUIT_AFTER_SCRIPT was not set, so the end of the script is no reason to exit and the
    // close button has to be what ends the process.
    auto status = app.wait_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(Window, LateListenerLearnsTheGameState) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    auto result = run_page_script(display, profile, page_script("host/page_scripts/late_listener.js"));
    ASSERT_TRUE(result);
    // The listener must hear the state, and hear it once: none would mean it was missed, two that
    // it was repeated. The lines below index the first entry.
    ASSERT_EQ(result->size(), 1u) << result->dump();
    EXPECT_EQ((*result)[0]["running"], false);
    EXPECT_EQ((*result)[0]["configured"], false);
}

TEST(Window, OpenDialogAdmitsThePickedFileAndCancelAnswersNull) {
    Display display(true);
    ASSERT_TRUE(display.ok());
    Profile profile;
    // The name is awkward on purpose: in an address a space has to be escaped and # starts a
    // fragment, and the extension is in capitals. The path must still come back unchanged.
    const fs::path picked = profile.root() / "home" / "My Clip #1.MKV";
    const fs::path other = profile.root() / "home" / "other.mkv";
    std::ofstream(picked) << "picked-bytes";
    std::ofstream(other) << "other-bytes";
    auto env = profile.env(display);
    env["TARVIO_TEST_SCRIPT_FILE"] = profile
                                         .write_script("dialog.js",
                                                       "const other = " + Json(other.string()).dump() + ";\n" +
                                                           page_script("host/page_scripts/open_and_save_dialogs.js"))
                                         .string();
    env["TARVIO_TEST_QUIT_AFTER_SCRIPT"] = "1";
    Child app({binary("tarvio-fixture-window").string()}, env);
    ASSERT_TRUE(app.wait_line("TEST-LOADED", 60s));
    // With --sync xdotool waits until such a window exists, so it runs as a Child with a time
    // limit. When the limit passes, wait_exit has no value, which does not equal 0, and find
    // answers false.
    auto find = [&](const char* title, std::chrono::seconds limit) {
        Child search({"/usr/bin/xdotool", "search", "--sync", "--name", title}, display.env());
        return search.wait_exit(limit) == 0;
    };
    ASSERT_TRUE(find("Select POV video to upload", 20s));
    // Keystrokes can race the dialog's focus on a busy machine: type the path again until it is taken.
    bool accepted = false;
    for (int attempt = 0; attempt < 4 && !accepted; ++attempt) {
        tarvio::test::let_time_pass(500ms);  // the dialog settles before the keys; a retry waits again
        display.run({"/usr/bin/xdotool", "search", "--name", "Select POV video to upload", "windowactivate", "--sync"});
        // Ctrl+L goes to the dialog's path entry. Ctrl+A selects what a failed attempt may have
        // left there, so the path typed next replaces it instead of being added to it.
        display.run({"/usr/bin/xdotool", "key", "--delay", "80", "ctrl+l", "ctrl+a"});
        display.run({"/usr/bin/xdotool", "type", "--delay", "20", picked.string()});
        tarvio::test::let_time_pass(300ms);  // a person's pause before Return, so the typed path is complete
        display.run({"/usr/bin/xdotool", "key", "Return"});
        // The script opens the save dialog after the first one is answered, so the sight of it is
        // the proof that the path was taken.
        accepted = find("Export clip", 5s);
    }
    ASSERT_TRUE(accepted);
    std::optional<Json> result;
    for (int attempt = 0; attempt < 4 && !result; ++attempt) {
        tarvio::test::let_time_pass(500ms);  // the dialog settles before the key; a retry waits again
        display.run({"/usr/bin/xdotool", "search", "--name", "Export clip", "windowactivate", "--sync"});
        display.run({"/usr/bin/xdotool", "key", "Escape"});
        // An answer from the script shows that Escape was received; without one in 5 seconds the
        // key is sent again.
        result = app.wait_result(5s);
    }
    ASSERT_TRUE(result) << app.err();
    EXPECT_EQ((*result)["refusedBefore"], true);
    EXPECT_EQ((*result)["picked"], picked.string());
    // "picked-bytes" has 12 characters and "other-bytes" 11, so the number also tells which file
    // was read.
    EXPECT_EQ((*result)["bytes"], 12);
    EXPECT_TRUE((*result)["cancelled"].is_null());
}

TEST(Window, OnlyNewWindowLinksLeaveForTheDesktopBrowser) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    // The desktop's default handler for web and mail addresses: records what it was asked to open.
    const fs::path opened = profile.root() / "opened.txt";
    const fs::path handler = profile.root() / "record-url.sh";
    // Appends, so that each address opened leaves a line of its own and the order is kept.
    std::ofstream(handler) << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
    // The Exec entry below runs the script directly, which needs the execute permission.
    fs::permissions(handler, fs::perms::owner_all);
    fs::create_directories(profile.root() / "data" / "applications");
    std::ofstream(profile.root() / "data" / "applications" / "record-url.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << handler.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n";
    std::ofstream(profile.root() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=record-url.desktop\n"
           "x-scheme-handler/https=record-url.desktop\nx-scheme-handler/mailto=record-url.desktop\n";
    auto env = profile.env(display);
    env["TARVIO_TEST_SCRIPT_FILE"] = profile.write_script("links.js", page_script("host/page_scripts/links.js"))
                                         .string();
    env["TARVIO_TEST_QUIT_AFTER_SCRIPT"] = "1";
    Child app({binary("tarvio-fixture-window").string()}, env);
    ASSERT_TRUE(app.wait_line("TEST-LOADED", 60s));
    ASSERT_TRUE(display.wait_for_window());
    display.run({"/usr/bin/xdotool", "mousemove", "300", "150", "click", "1"});
    tarvio::test::let_time_pass(300ms);  // a person's pause between clicks, each handled on its own
    display.run({"/usr/bin/xdotool", "mousemove", "300", "300", "click", "1"});
    tarvio::test::let_time_pass(300ms);
    // Ctrl is held during this click, the usual way to ask a browser for a new tab.
    display.run({"/usr/bin/xdotool", "mousemove", "300", "450", "keydown", "ctrl", "click", "1", "keyup", "ctrl"});
    tarvio::test::let_time_pass(300ms);
    display.run({"/usr/bin/xdotool", "mousemove", "300", "600", "click", "1"});
    auto result = app.wait_result(30s);
    ASSERT_TRUE(result) << app.err();
    // All four clicks must have reached the page. Only then do the two addresses missing from the
    // record mean links that were held back and not clicks that went astray.
    EXPECT_EQ((*result)["clicks"], 4);
    EXPECT_EQ((*result)["href"], "tarvio://localhost/");
    std::ifstream in(opened);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "https://example.com/blank\nmailto:someone@example.com\n");
}

namespace {

// The socket inodes a process holds open.
std::set<std::string> socket_inodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    // With the error code a process that has already gone gives an empty set instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        // The link reads like socket:[12345]. The 8 characters before the number and the bracket
        // after it are cut off: of 14 characters, 5 are taken from position 8, which leaves 12345.
        if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// Inode by local port of every IPv4 TCP socket, and the inodes of those listening.
struct TcpSockets {
    std::set<std::string> all;
    std::map<int, std::string> listening;
};
TcpSockets tcp_sockets() {
    TcpSockets sockets;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The inode is the tenth field; the ones before it are read to get there. It is the same
        // number that socket_inodes finds, and this is how a socket is tied to a process.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        sockets.all.insert(inode);
        // 0A is the kernel's code for a listening socket. The local address ends in the port in
        // hexadecimal: 0100007F:1F90 gives 1F90, which is port 8080.
        if (state == "0A") sockets.listening[std::stoi(local.substr(local.find(':') + 1), nullptr, 16)] = inode;
    }
    return sockets;
}

pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name stands in brackets and may itself hold spaces or brackets, so the last closing one
    // is looked for. In `4242 (a (b)) S 4200` the rest is `S 4200`, and the parent is 4200.
    const std::size_t after_name = text.rfind(')');
    // A process that has ended leaves nothing to read. The 0 also stops the walk in
    // web_processes_of.
    if (after_name == std::string::npos) return 0;
    std::istringstream rest(text.substr(after_name + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// The web view's helper processes below the application, the sandbox between them included.
std::vector<pid_t> web_processes_of(pid_t app) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        // The kernel cuts this name to 15 characters, so only its beginning is compared.
        if (!command.starts_with("WebKit")) continue;
        // Climbs from parent to parent, since a helper need not be a direct child, and stops at
        // process 1 or at one that has gone.
        for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
            if (up == app) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

}  // namespace

// "Restart now" runs the application again in the same process, and the web view's processes
// it then starts hold none of our sockets: not the media listener (the new one, nor the old
// image's), nor any other TCP socket the application holds.
TEST(Window, RestartRunsTheApplicationAgain) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    auto env = profile.env(display);
    env["TARVIO_TEST_SCRIPT_FILE"] = profile.write_script("restart.js", page_script("host/page_scripts/restart.js"))
                                         .string();
    Child app({binary("tarvio-fixture-window").string()}, env);
    auto result = app.wait_result(90s);
    ASSERT_TRUE(result) << app.err();
    // The script must have run once before the restart and once after it; otherwise the sockets
    // below would be those of a first start.
    ASSERT_EQ((*result)["runs"], 2) << result->dump();

    const TcpSockets tcp = tcp_sockets();
    std::set<std::string> ours;
    for (const std::string& inode : socket_inodes(app.pid())) {
        // A process holds Unix sockets too; only the inodes in the TCP table are kept.
        if (tcp.all.contains(inode)) ours.insert(inode);
    }
    const int media_port = (*result)["mediaPort"].get<int>();
    ASSERT_TRUE(tcp.listening.contains(media_port));
    // Also guards the loop below: if ours were empty, no helper could ever be found holding one of
    // its sockets.
    EXPECT_TRUE(ours.contains(tcp.listening.at(media_port)));  // the media listener is ours

    const std::vector<pid_t> helpers = web_processes_of(app.pid());
    ASSERT_FALSE(helpers.empty());
    for (pid_t helper : helpers) {
        for (const std::string& inode : socket_inodes(helper)) {
            EXPECT_FALSE(ours.contains(inode)) << "process " << helper << " holds socket " << inode;
        }
    }
}

// Waits until a reading (the window's geometry) comes out the same three times running, so a
// move or resize still under way has ended.
template <class Read>
void settled(Read read) {
    auto last = read();
    int same = 0;
    tarvio::test::eventually(
        [&] {
            auto now = read();
            // A changed reading puts the count back to zero, so three repeats mean four equal
            // readings in a row. After 5 seconds it stops without a failure, and the caller's own
            // checks judge what it then reads.
            same = now == last ? same + 1 : 0;
            last = now;
            return same >= 3;
        },
        5s);
}

TEST(Window, PageMovesAndEdgesResizeTheUndecoratedWindow) {
    Display display(true);
    ASSERT_TRUE(display.ok());
    Profile profile;
    auto env = profile.env(display);
    env["TARVIO_TEST_SCRIPT_FILE"] =
        profile.write_script("drag.js", page_script("host/page_scripts/drag_and_resize.js")).string();
    Child app({binary("tarvio-fixture-window").string()}, env);
    ASSERT_TRUE(app.wait_line("TEST-LOADED", 60s));
    ASSERT_TRUE(display.wait_for_window());
    auto geometry = [&] {
        // The anchors keep out other windows with the name inside a longer title. A part missing
        // from the output leaves its numbers at 0, which the checks on the size and position then
        // catch.
        std::string out = display.run({"/usr/bin/xdotool", "search", "--name", "^Tarvio$", "getwindowgeometry"});
        int x = 0, y = 0, w = 0, h = 0;
        size_t pos = out.find("Position: ");
        if (pos != std::string::npos) std::sscanf(out.c_str() + pos, "Position: %d,%d", &x, &y);
        pos = out.find("Geometry: ");
        if (pos != std::string::npos) std::sscanf(out.c_str() + pos, "Geometry: %dx%d", &w, &h);
        return std::array<int, 4>{x, y, w, h};
    };
    // Presses at one point, holds, moves to another with the button down and lets go.
    auto drag = [&](int from_x, int from_y, int to_x, int to_y, std::chrono::milliseconds hold) {
        display.run(
            {"/usr/bin/xdotool", "mousemove", std::to_string(from_x), std::to_string(from_y), "mousedown", "1"});
        tarvio::test::let_time_pass(hold);  // a press held as a person holds it
        // With --sync xdotool waits until the pointer has really moved, so the button is not let
        // go too early.
        display.run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(to_x), std::to_string(to_y)});
        tarvio::test::let_time_pass(300ms);  // and rests on the end point before letting go
        display.run({"/usr/bin/xdotool", "mouseup", "1"});
        settled(geometry);
    };
    auto before = geometry();
    // The drag on the right edge relies on this width: 1397 lies within the last pixels of 1400.
    ASSERT_EQ(before[2], 1400);
    // Title-bar drag: press on the bar, move, release.
    drag(before[0] + 700, before[1] + 20, before[0] + 600, before[1] + 70, 400ms);
    auto moved = geometry();
    // The window moves as far as the pointer did: from 700 to 600 across is 100 to the left, and
    // from 20 to 70 down is 50 lower.
    EXPECT_EQ(moved[0], before[0] - 100);
    EXPECT_EQ(moved[1], before[1] + 50);
    // Right edge: press on its last pixels and pull it inwards.
    drag(moved[0] + 1397, moved[1] + 450, moved[0] + 1197, moved[1] + 450, 300ms);
    auto resized = geometry();
    // The edge was pulled from 1397 to 1197, so 200 of the 1400 go, with a few pixels of play. The
    // height must not change at all.
    EXPECT_NEAR(resized[2], 1200, 4);
    EXPECT_EQ(resized[3], 900);
}

TEST(Window, InterfaceStartsInTheRealExecutable) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    // The last argument names the executable to run, here the program with its real interface in
    // place of the fixture page.
    auto result = run_page_script(display, profile, page_script("host/page_scripts/interface_starts.js"), "tarvio");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["title"], "Tarvio");
    EXPECT_EQ((*result)["text"], true);
    EXPECT_EQ((*result)["bridge"], "object");
}
