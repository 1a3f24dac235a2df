// One instance per data folder: the bus name rule, the data folder's lock between processes,
// and the real executable started twice, without a bus, over other data and after a restart.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/instance_lock.hpp"
#include "host/window_harness.hpp"

using namespace window_test;
using tarvio::Json;
using namespace tarvio::desktop::instance;

namespace {

// Serves both as the expected bus name and as the last component of the data folders below, so
// those folders differ only in what comes before it.
constexpr const char* ID = "com.kovena.tarvio";

// Empty stands for two outcomes: the child was still running at the timeout, or a signal ended it.
// A comparison with a wanted code therefore fails on both.
std::optional<int> exit_code(Child& child, std::chrono::milliseconds timeout) {
    auto status = child.wait_exit(timeout);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return WEXITSTATUS(*status);
}

TEST(SingleInstance, TheBusNameIsTheIdentifierOnlyForTheStandardDataFolder) {
    tarvio::test::TempDir dir("tarvio-instance");
    const fs::path home = dir.path() / "home";
    const fs::path standard = home / ".local" / "share" / ID;
    fs::create_directories(standard);
    // The link stands for the parent folder, so a path through it must be resolved in its middle
    // and not just at its last component.
    fs::create_directory_symlink(home / ".local" / "share", dir.path() / "share-link");
    struct Case {
        const char* name;
        fs::path folder;
    };
    for (const Case& c : std::vector<Case>{{"the standard folder", standard},
                                           {"with a trailing slash", standard.string() + "/"},
                                           {"with a detour", home / ".local" / "share" / ".." / "share" / ID},
                                           {"through a link", dir.path() / "share-link" / ID}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bus_name(ID, c.folder, standard), ID);
    }
    const fs::path other = dir.path() / "profile" / "data" / ID;  // not made yet, as at a first start
    const std::string name = bus_name(ID, other, standard);
    EXPECT_TRUE(name.starts_with(std::string(ID) + ".data_")) << name;
    // Six characters for ".data_" and twelve that tell the folder apart: 17 + 6 + 12 = 35.
    EXPECT_EQ(name.size(), std::string(ID).size() + 6 + 12) << name;
    EXPECT_TRUE(g_application_id_is_valid(name.c_str())) << name;
    EXPECT_EQ(bus_name(ID, other, standard), name);
    // Creating the folder must not change the name. Otherwise the first start, which finds no
    // folder, and a second one, which does, would claim different names and both run.
    fs::create_directories(other);
    EXPECT_EQ(bus_name(ID, other, standard), name) << "the same folder once it exists";
    // Both folders end in the same component, so the name has to depend on the whole path.
    EXPECT_NE(bus_name(ID, dir.path() / "second" / ID, standard), name);
}

// A process of its own that takes the lock, says so on a pipe and holds it until told to end.
class LockHolder {
public:
    // Returns only after the child has reported, so locked() is final from then on and the tests
    // need no waiting of their own.
    explicit LockHolder(const fs::path& folder) {
        int ready[2], release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // This local owns the lock while the child blocks on the read below. The child leaves
            // through _exit, which skips the exit handlers it inherited from the test program, and
            // the kernel drops the lock with the process.
            auto lock = lock_data_folder(folder);
            char c = lock ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(release[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // Nothing is ever written to this pipe. Closing this end gives the child's read an end of
        // file, and that is the signal to end.
        release_ = release[1];
        char c = 0;
        // The parent has already closed its copy of the write end, so a child that dies before
        // reporting gives an end of file here, and not an endless wait, and counts as not locked.
        locked_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    // The close has to come before the wait: the child ends only once its read returns, so the
    // other order would block both processes.
    ~LockHolder() {
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool locked() const { return locked_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

TEST(SingleInstance, TheDataFolderLockAdmitsOneProcessAtATime) {
    tarvio::test::TempDir dir("tarvio-instance");
    const fs::path folder = dir.path() / "data" / ID;
    {
        LockHolder holder(folder);
        ASSERT_TRUE(holder.locked());
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // Nothing created this folder beforehand, so its mode comes from taking the lock. The mask
        // drops the file type bits that st_mode also carries.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat((folder / LOCK_FILE_NAME).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // The message must carry the process id of the holder, not that of the process that was
        // refused.
        auto refused = lock_data_folder(folder);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Tarvio is already running with this data folder (process " +
                                       std::to_string(holder.pid()) + "): " + folder.string() +
                                       ". Switch to its window, or close it before starting Tarvio again.");
    }
    // The holder's destructor has waited for the child to end, so the lock is free here without a
    // retry.
    auto taken = lock_data_folder(folder);  // the holder has ended
    ASSERT_TRUE(taken) << taken.error();
    // Without close-on-exec, a program started by the application would inherit the descriptor and
    // could keep the folder locked after the application has ended.
    EXPECT_NE(::fcntl(taken->get(), F_GETFD) & FD_CLOEXEC, 0);
    std::ifstream pid_file(folder / LOCK_FILE_NAME);
    pid_t written = 0;
    pid_file >> written;
    EXPECT_EQ(written, ::getpid());
    // Another program sees the lock too.
    Child other({"/usr/bin/flock", "-n", (folder / LOCK_FILE_NAME).string(), "/bin/true"}, {});
    // With -n, flock gives up at once with 1 when the lock is held. Had it got the lock, the
    // result would be the 0 of /bin/true.
    EXPECT_EQ(exit_code(other, 10s), std::optional<int>(1));
}

// The descriptor of the lock file in a running process, and whether it is close-on-exec.
std::optional<bool> lock_fd_closes_on_exec(pid_t pid) {
    // With an error code, a process that has gone gives an empty listing and so an empty result,
    // not an exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        // The entries are links named by descriptor number. Sockets and pipes have targets that
        // are no real paths, and these do not match the lock file's name.
        if (fs::read_symlink(entry.path(), error).filename() != LOCK_FILE_NAME) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
        std::string key, flags;
        while (info >> key && key != "flags:") {
        }
        info >> flags;
        // The kernel prints these flags in octal, hence base 8.
        return (std::stoul(flags, nullptr, 8) & O_CLOEXEC) != 0;
    }
    return std::nullopt;
}

// The restart after an update replaces the image in place: the new one holds the name and the
// lock again, so a second start still only shows its window, with or without a bus.
TEST(SingleInstance, ASecondStartEndsAtOnceEvenAfterARestartAndOtherDataStaysIndependent) {
    Display display;
    ASSERT_TRUE(display.ok());
    Profile profile;
    auto env = profile.env(display);
    env["TARVIO_TEST_SCRIPT_FILE"] =
        profile.write_script("restart.js", page_script("host/page_scripts/single_instance_restart.js")).string();
    Child app({binary("tarvio-fixture-window").string()}, env);
    ASSERT_EQ(app.wait_result(60s), Json(2)) << app.err();
    // The restart keeps the process id, so this looks at the new image. An empty result would mean
    // that it no longer has the lock file open, which is different from false.
    EXPECT_EQ(lock_fd_closes_on_exec(app.pid()), std::optional<bool>(true));

    auto second_env = profile.env(display);
    second_env["TARVIO_TEST_SCRIPT_FILE"] = profile.write_script("second.js", "return 'a second window';").string();
    Child second({binary("tarvio-fixture-window").string()}, second_env);
    EXPECT_EQ(exit_code(second, 5s), std::optional<int>(0)) << second.err();
    EXPECT_EQ(second.out().find("TEST-"), std::string::npos) << second.out();
    EXPECT_NE(second.out().find("already running"), std::string::npos) << second.out();

    auto busless_env = second_env;
    // No socket exists at this path, so the start cannot reach the first instance over the bus.
    // Only the folder's lock can stop it, which is why it ends with 1 and a message where the
    // start before it ended with 0.
    busless_env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (profile.root() / "no-bus").string();
    Child busless({binary("tarvio-fixture-window").string()}, busless_env);
    EXPECT_EQ(exit_code(busless, 10s), std::optional<int>(1));
    EXPECT_EQ(busless.out().find("TEST-"), std::string::npos) << busless.out();
    EXPECT_NE(busless.err().find("Tarvio is already running with this data folder (process " +
                                 std::to_string(app.pid()) + ")"),
              std::string::npos)
        << busless.err();

    Profile other;  // on the same bus and display
    auto result = run_page_script(display, other, "return localStorage.getItem('runs');");
    // Null shows that this page has storage of its own, and the next line that its start did not
    // end the first instance.
    EXPECT_EQ(result, Json(nullptr));
    EXPECT_FALSE(app.exited());
}

}  // namespace
