/*
 * Checks the game settings from the normalising of single values, through the parsing of a
 * settings text, to the file on disk. A setter normalises its value, stores it in the
 * SettingsState, writes the whole record to settings.json and answers that record or an error.
 * init() loads the file into the state and takes a missing or unreadable one as all fields empty.
 * The fixture points XDG_CONFIG_HOME at a temporary folder, and two tests fork so that their
 * resource limits stay in the child.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <csignal>
#include <functional>

#include "commands/game_process/commands.hpp"
#include "commands/game_process/settings_commands.hpp"
#include "commands/game_process/settings_file.hpp"
#include "game/fixtures/test_dirs.hpp"

namespace tarvio::game {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class SettingsTest : public ::testing::Test {
protected:
    // This has to come before any init() or setter call, since those derive the settings folder
    // from the variable.
    void SetUp() override { env.set("XDG_CONFIG_HOME", temp.path().string()); }
    fs::path config_dir() const { return temp.path() / "com.kovena.tarvio"; }
    fs::path settings_file() const { return config_dir() / "settings.json"; }

    testing::TempDir temp;
    testing::ScopedEnv env;
    SettingsState state;
};

// An empty record still names all five keys, in the order in which they are written.
const char* const ALL_NULL =
    R"({"game_process_path":null,"act_log_dir":null,"event_source":null,"active_game":null,"act_ws_url":null})";

TEST(SettingsNormalise, ActSource) {
    struct Case {
        const char* input;
        const char* stored;
    };
    // Input is trimmed and lower-cased, and "logfile" is another word for "file". Anything unknown
    // becomes "auto" and is not an error; "web socket" is unknown because inner spaces stay. The
    // last case shows that Unicode spaces, here U+00A0 and U+3000, are trimmed too.
    for (const Case& c : std::initializer_list<Case>{{"  LogFile  ", "file"},
                                                     {"file", "file"},
                                                     {"\tFILE\n", "file"},
                                                     {"WebSocket", "websocket"},
                                                     {"gsi", "auto"},
                                                     {"", "auto"},
                                                     {"auto", "auto"},
                                                     {"web socket", "auto"},
                                                     {"\u00a0file\u3000", "file"}}) {
        EXPECT_EQ(normalize_act_source(c.input), c.stored) << c.input;
    }
}

TEST(SettingsNormalise, ActiveGame) {
    struct Case {
        const char* input;
        std::optional<std::string> stored;
    };
    // Blank text and "auto" both mean that no game is chosen, stored as no value. Unknown names
    // are kept in lower case. In ΣΑΣ the last letter becomes ς and the first σ, so lowering has to
    // look at a letter's place in the word.
    for (const Case& c : std::initializer_list<Case>{{"  AUTO ", std::nullopt},
                                                     {"", std::nullopt},
                                                     {" \u2003 ", std::nullopt},
                                                     {"Cs2", "cs2"},
                                                     {"FFXIV", "ffxiv"},
                                                     {" Some New Game ", "some new game"},
                                                     {"ÉQUIPE ΣΑΣ", "équipe σας"}}) {
        EXPECT_EQ(normalize_active_game(c.input), c.stored) << c.input;
    }
}

TEST(SettingsNormalise, TrimmedText) {
    struct Case {
        const char* input;
        std::optional<std::string> stored;
    };
    // Only the ends are trimmed. Letter case and inner spaces stay, since both matter in a Linux
    // path, and the text is not checked for being a path or an address.
    for (const Case& c :
         std::initializer_list<Case>{{"   ", std::nullopt},
                                     {"", std::nullopt},
                                     {"  ws://Host:10501/WS ", "ws://Host:10501/WS"},
                                     {"\u2028/games/My Game/ffxiv_dx11.exe\u00a0", "/games/My Game/ffxiv_dx11.exe"},
                                     {"not a url", "not a url"}}) {
        EXPECT_EQ(normalize_trimmed_text(c.input), c.stored) << c.input;
    }
}

TEST_F(SettingsTest, EachSetterStoresItsFieldAnswersTheRecordAndWritesTheFile) {
    // The quotes inside the path show that it is escaped both in the answer and in the file.
    auto answer = set_game_process_path("  /games/My \"Game\"/ffxiv_dx11.exe ", state);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(
        answer->dump(),
        R"({"game_process_path":"/games/My \"Game\"/ffxiv_dx11.exe","act_log_dir":null,"event_source":null,"active_game":null,"act_ws_url":null})");
    // The file is indented by two spaces and ends without a newline, unlike the compact answer.
    EXPECT_EQ(read_file(settings_file()),
              "{\n"
              "  \"game_process_path\": \"/games/My \\\"Game\\\"/ffxiv_dx11.exe\",\n"
              "  \"act_log_dir\": null,\n"
              "  \"event_source\": null,\n"
              "  \"active_game\": null,\n"
              "  \"act_ws_url\": null\n"
              "}");

    // Each call changes its own field and must leave the earlier ones alone. The address keeps its
    // capitals, while the source and the game are lowered.
    ASSERT_TRUE(set_act_log_dir(" /logs ", state));
    ASSERT_TRUE(set_act_source(" LogFile ", state));
    ASSERT_TRUE(set_active_game(" Cs2 ", state));
    answer = set_act_ws_url(" ws://Example:1/WS ", state);
    ASSERT_TRUE(answer) << answer.error();
    const char* full =
        R"({"game_process_path":"/games/My \"Game\"/ffxiv_dx11.exe","act_log_dir":"/logs","event_source":"file","active_game":"cs2","act_ws_url":"ws://Example:1/WS"})";
    EXPECT_EQ(answer->dump(), full);
    EXPECT_EQ(get_settings(state).dump(), full);

    // Emptying a field stores null again; the folder holds nothing but the file.
    ASSERT_TRUE(set_act_ws_url("   ", state));
    ASSERT_TRUE(set_active_game("AUTO", state));
    EXPECT_EQ(get_settings(state)["act_ws_url"], nullptr);
    EXPECT_EQ(get_settings(state)["active_game"], nullptr);
    // A count of one also shows that saving leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(config_dir()), fs::directory_iterator()), 1);

    // A fresh state can know the values only from the file, so equality proves the round trip.
    SettingsState reloaded;
    init(reloaded);
    EXPECT_EQ(reloaded.snapshot(), state.snapshot());
}

TEST_F(SettingsTest, ReadForms) {
    struct Case {
        const char* name;
        const char* text;
        // No value here means that the text must be refused.
        std::optional<AppSettings> expected;
    };
    // This record is read from the older names: ffxiv_exe_path fills game_process_path and
    // act_source fills event_source.
    AppSettings older;
    older.game_process_path = "/g/ffxiv_dx11.exe";
    older.event_source = "websocket";
    // Reading does not normalise as the setters do: the spaces and the capital stay, and an empty
    // string remains distinct from null.
    AppSettings exact;
    exact.event_source = " File ";
    exact.act_log_dir = "";
    // An array fills the fields by position, and a short one leaves the rest empty.
    AppSettings from_array;
    from_array.game_process_path = "/g/x";
    AppSettings all_five{"/g/x", "/logs", "file", "cs2", "ws://h:1"};
    const std::optional<AppSettings> unreadable;
    // A known field may appear once, whether under its current or its older name, so even two
    // equal values are refused. Unknown keys may repeat and hold any type. Names match exactly,
    // which makes "Act_Log_Dir" an unknown key whose number does no harm. An array may have at
    // most one element for each of the five fields.
    for (const Case& c : std::initializer_list<Case>{
             {"older keys", R"({"ffxiv_exe_path":"/g/ffxiv_dx11.exe","act_source":"websocket"})", older},
             {"values kept exactly", R"({"event_source":" File ","act_log_dir":""})", exact},
             {"extra key of any type", R"( {"x":{"deep":[1]},"x":2,"event_source":" File ","act_log_dir":""} )", exact},
             {"array", R"(["/g/x", null])", from_array},
             {"array of all five", R"(["/g/x","/logs","file","cs2","ws://h:1"])", all_five},
             {"nulls under current and older keys", R"({"act_log_dir":null,"ffxiv_exe_path":null})", AppSettings{}},
             {"number under an older key", R"({"act_source":1})", unreadable},
             {"boolean in the array", "[true]", unreadable},
             {"object in a field", R"({"active_game":{"key":"cs2"}})", unreadable},
             {"empty object", "{}", AppSettings{}},
             {"key and older name", R"({"game_process_path":"/a","ffxiv_exe_path":"/b"})", unreadable},
             {"same key twice", R"({"active_game":"cs2","active_game":"cs2"})", unreadable},
             {"number in a field", R"({"act_log_dir":5})", unreadable},
             {"six elements", R"([null,null,null,null,null,null])", unreadable},
             {"trailing text", R"({} x)", unreadable},
             {"byte-order mark", "\xEF\xBB\xBF{}", unreadable},
             {"letter case of keys counts", R"({"Act_Log_Dir":5})", AppSettings{}},
             {"not an object", R"("settings")", unreadable},
             {"not UTF-8", "{\"act_log_dir\":\"\xff\"}", unreadable},
             {"empty", "", unreadable}}) {
        Result<AppSettings> parsed = parse_settings(c.text);
        if (!c.expected) {
            EXPECT_FALSE(parsed) << c.name;
        } else {
            // Stops the test here on a refusal, since the next line reads the parsed value.
            ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
            EXPECT_EQ(*parsed, *c.expected) << c.name;
        }
    }
}

TEST_F(SettingsTest, OlderKeysAreWrittenUnderTheirCurrentNames) {
    write_file(settings_file(), R"({"ffxiv_exe_path":"/g/ffxiv_dx11.exe","act_source":"websocket","other":1})");
    init(state);
    EXPECT_EQ(state.snapshot().game_process_path, "/g/ffxiv_dx11.exe");
    // Saving an unrelated field rewrites the whole record, so the older names are replaced and the
    // unknown key "other" is dropped.
    ASSERT_TRUE(set_act_log_dir("/logs", state));
    EXPECT_EQ(read_file(settings_file()),
              "{\n  \"game_process_path\": \"/g/ffxiv_dx11.exe\",\n  \"act_log_dir\": \"/logs\",\n"
              "  \"event_source\": \"websocket\",\n  \"active_game\": null,\n  \"act_ws_url\": null\n}");
}

TEST_F(SettingsTest, MalformedFileGivesAllNoneAndIsKeptAsideBeforeTheFirstSave) {
    // This is valid JSON, but it gives one field under both of its names and is therefore refused.
    const std::string broken = R"({"game_process_path":"/a","ffxiv_exe_path":"/b"})";
    write_file(settings_file(), broken);
    // A value already in memory shows that init() replaces the state even when the file cannot be
    // read.
    state.settings.active_game = "left over";
    init(state);
    EXPECT_EQ(get_settings(state).dump(), ALL_NULL);
    EXPECT_EQ(read_file(settings_file()), broken);  // loading never writes

    ASSERT_TRUE(set_active_game("ffxiv", state));
    EXPECT_EQ(read_file(config_dir() / "settings.json.invalid"), broken);
    EXPECT_TRUE(parse_settings(read_file(settings_file())));

    // A second broken file does not replace the first one kept aside.
    write_file(settings_file(), "garbage");
    // There is no init() after the file was spoiled, so the save itself has to look at what is on
    // disk. The name ending in .invalid is taken, and the copy gets .2.
    ASSERT_TRUE(set_active_game("cs2", state));
    EXPECT_EQ(read_file(config_dir() / "settings.json.invalid"), broken);
    EXPECT_EQ(read_file(config_dir() / "settings.json.invalid.2"), "garbage");
}

// A settings file that is not a small regular file is unreadable, like bad JSON: the start
// neither hangs on a FIFO nor reads /dev/zero until memory runs out. Each runs in a child so a
// hang or an abort fails the case instead of the suite.
TEST_F(SettingsTest, HostileSettingsFilesAreUnreadable) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    // Opening a FIFO to read blocks until a writer comes, and /dev/zero has no end. The third text
    // is 23 bytes of good JSON followed by 1,048,576 spaces, so only its size makes it unreadable.
    const Case cases[] = {
        {"fifo", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"/dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
        {"over a mebibyte",
         [](const fs::path& file) { write_file(file, R"({"active_game":"ffxiv"})" + std::string(1 << 20, ' ')); }},
    };
    for (const Case& c : cases) {
        fs::create_directories(config_dir());
        // The previous round left a saved file here, and mkfifo and create_symlink both fail on a
        // name that exists.
        fs::remove(settings_file());
        c.make(settings_file());
        pid_t child = ::fork();
        // After five seconds SIGALRM ends the child, which the parent sees as no normal exit.
        // Leaving through _exit skips the destructors of the copied fixture and the rest of the
        // test run.
        if (child == 0) {
            ::alarm(5);
            // Caps the address space at 1 GiB, so reading without end fails instead of using up
            // the machine.
            struct rlimit memory {
                1u << 30, 1u << 30
            };
            ::setrlimit(RLIMIT_AS, &memory);
            SettingsState loaded;
            init(loaded);
            const bool all_none = get_settings(loaded).dump() == ALL_NULL;
            const bool saved = set_active_game("cs2", loaded).has_value();
            ::_exit(all_none && saved ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": status " << status;
        // The odd file was moved aside before the new settings were written.
        EXPECT_TRUE(fs::exists(fs::symlink_status(config_dir() / "settings.json.invalid"))) << c.what;
        // symlink_status does not follow links, so this shows that the link to /dev/zero was
        // replaced and not written through.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(settings_file()))) << c.what;
        EXPECT_NE(read_file(settings_file()).find(R"("active_game": "cs2")"), std::string::npos) << c.what;
        // Frees the name, as the next case would otherwise be kept under .invalid.2.
        fs::remove(config_dir() / "settings.json.invalid");
    }
}

TEST_F(SettingsTest, MissingFileGivesAllNone) {
    init(state);
    EXPECT_EQ(get_settings(state).dump(), ALL_NULL);
    // Loading creates the folder but not the file, which first appears with a save.
    EXPECT_TRUE(fs::is_directory(config_dir()));
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SettingsTest, FolderThatCannotBeCreatedFailsButKeepsTheValueInMemory) {
    // A regular file stands where the configuration folder should be, so nothing can be created
    // below it and the system answers error 20.
    write_file(temp.path() / "plain-file", "x");
    env.set("XDG_CONFIG_HOME", (temp.path() / "plain-file").string());
    auto answer = set_act_source("websocket", state);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Could not create config dir: Not a directory (os error 20)");
    // The value is stored before the write is tried, and a failure does not take it back.
    EXPECT_EQ(get_settings(state)["event_source"], "websocket");
}

// A write that fails (here: the file-size limit) answers the error, keeps the old file whole
// and the new value in memory. Runs in a child so the limit stays there.
TEST_F(SettingsTest, WriteFailureKeepsTheOldFileWhole) {
    // Saves a complete file first, so that there is something a failed write could damage.
    ASSERT_TRUE(set_game_process_path("/old", state));
    const std::string before = read_file(settings_file());
    // The child changes only its own copy of the state, so its result has to come back through a
    // pipe.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    if (child == 0) {
        // Going over the file-size limit raises SIGXFSZ, which ends the process by default. When
        // it is ignored, the write fails with error 27 instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // Sixteen bytes are fewer than any settings record needs. The limit applies to files and
        // not to pipes, so the report still gets through.
        rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        auto answer = set_game_process_path("/a/much/longer/path/than/sixteen/bytes", state);
        std::string report = answer ? std::string("ok") : answer.error();
        report += "|" + get_settings(state)["game_process_path"].get<std::string>();
        (void)!write(pipe_fds[1], report.data(), report.size());
        _exit(0);
    }
    // The parent's write end must be closed, or read() would never see the end of the pipe and the
    // loop below would hang.
    close(pipe_fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, std::size_t(n));
    close(pipe_fds[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(report, "Failed to write settings: File too large (os error 27)|/a/much/longer/path/than/sixteen/bytes");
    EXPECT_EQ(read_file(settings_file()), before);
    // The unfinished write has left no file of its own beside settings.json.
    EXPECT_EQ(std::distance(fs::directory_iterator(config_dir()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tarvio::game
