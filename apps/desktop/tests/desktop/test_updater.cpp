// Self-update against a local HTTPS server whose certificate only these tests trust, with
// Minisign keys and signatures made here by the minisign program.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/temp_dir.hpp"
#include "desktop/update_trial.hpp"
#include "desktop/updater.hpp"

namespace fs = std::filesystem;
using tarvio::Json;
using namespace tarvio::desktop::updater;

namespace {

// Reads the bytes unchanged, so programs can be compared whole. A file that cannot be opened gives
// an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes are on file before a
// command started next reads them. Earlier contents are replaced.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The command goes through the shell, so arguments with spaces need quotes from the caller. The
// result is 0 only if the command succeeded.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string base64(const std::string& bytes) {
    // The length from libsodium includes the closing zero byte, which the resize below cuts off
    // again: three bytes need a buffer of 5 and leave a string of 4.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// An HTTPS server on 127.0.0.1 on a thread of its own, answering the bodies it was given; plain
// HTTP without a certificate.
class TlsServer {
public:
    // Waits until the server thread has published its port, so url() is usable at once and the
    // destructor finds the loop and the context set.
    TlsServer(const fs::path& cert, const fs::path& key) {
        thread_ = std::thread([this, cert, key] { serve(cert, key); });
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return port_ != 0; });
    }
    // The quit is queued on the server's context and runs inside its loop, so it is not lost even
    // if the loop has yet to begin. The thread must be joined before the members go, because its
    // handler uses the mutex and the maps, and because destroying a joinable std::thread ends the
    // program.
    ~TlsServer() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }
    // May be called while the server runs: the handler reads the map on its own thread under the
    // same mutex. A second call for a path replaces its answer, which is how the tests publish one
    // manifest after another.
    void put(const std::string& path, std::string body, guint status = 200) {
        std::lock_guard lock(mutex_);
        files_[path] = {std::move(body), status};
    }
    // Answers the path with a redirect to the given address.
    void redirect(const std::string& path, const std::string& location) {
        std::lock_guard lock(mutex_);
        // A redirect takes an entry in both maps: the status comes from this one and the address
        // from the other. Without this entry the path would be answered with 404.
        files_[path] = {"", 302};
        redirects_[path] = location;
    }
    // Names https even for a server without a certificate, so the caller has to change the scheme
    // there. Reading the port needs no lock, as it no longer changes once the constructor has
    // returned.
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve(const fs::path& cert, const fs::path& key) {
        context_ = g_main_context_new();
        // The server attaches its sources to the thread's default context. Without this push they
        // would land on the global one, which nothing in these tests runs, and no request would be
        // answered.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        // An empty certificate path is what selects plain HTTP.
        bool tls = !cert.empty();
        GTlsCertificate* certificate = tls ? g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error)
                                           : nullptr;
        SoupServer* server = tls ? soup_server_new("tls-certificate", certificate, nullptr)
                                 : soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server, nullptr, &TlsServer::answer, this, nullptr);
        // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
        // chosen one is read back from the server's addresses.
        soup_server_listen_local(
            server, 0, SoupServerListenOptions((tls ? SOUP_SERVER_LISTEN_HTTPS : 0) | SOUP_SERVER_LISTEN_IPV4_ONLY),
            &error);
        GSList* uris = soup_server_get_uris(server);
        // Made before the port is published, because the waiting constructor may return right
        // after that and the destructor uses the loop.
        loop_ = g_main_loop_new(context_, FALSE);
        {
            // Setting the port under the mutex keeps the constructor from missing the notification
            // between its test of the port and its sleep. Without an address the port becomes -1,
            // which still ends that wait.
            std::lock_guard lock(mutex_);
            port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
        }
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        ready_.notify_all();
        g_main_loop_run(loop_);
        // Released only after the loop has returned, and before the context that the server's
        // sources belong to.
        g_object_unref(server);
        if (certificate) g_object_unref(certificate);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    // Registered without a path, so it gets the requests for every path. It runs on the server's
    // thread, while the tests change the maps from theirs.
    static void answer(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<TlsServer*>(data);
        std::lock_guard lock(self->mutex_);
        auto it = self->files_.find(path);
        if (it == self->files_.end()) {
            soup_server_message_set_status(message, 404, nullptr);
            return;
        }
        soup_server_message_set_status(message, it->second.second, nullptr);
        if (auto moved = self->redirects_.find(path); moved != self->redirects_.end())
            soup_message_headers_replace(soup_server_message_get_response_headers(message), "Location",
                                         moved->second.c_str());
        // The body is copied because it is sent after the lock is released, when a later put may
        // already have replaced the stored string.
        soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY, it->second.first.data(),
                                         it->second.first.size());
    }

    // Started in the constructor's body and not in an initializer, so the members declared after
    // it exist before the thread uses them.
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_;
    // 0 means not listening yet and -1 that no address was obtained.
    int port_ = 0;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::map<std::string, std::pair<std::string, guint>> files_;
    std::map<std::string, std::string> redirects_;
};

struct Keys {
    fs::path secret;
    std::string pubkey;  // Base64 of the public-key file, as the build setting holds it
};

// The certificate, the keys and the server are made once for the suite, as they are slow to make,
// while each test gets an install folder of its own. What a test publishes stays on the server, so
// a test sets the paths it relies on before it checks them.
class UpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // sodium_init returns 1 when the library was already initialized, so anything from 0 up is
        // a success.
        ASSERT_GE(sodium_init(), 0);
        dir_ = new tarvio::test::TempDir("tarvio-updater");
        const fs::path& d = dir_->path();
        ASSERT_EQ(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
                      "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                      (d / "key.pem").string() + " -out " + (d / "cert.pem").string()),
                  0);
        trusted_ = make_keys("trusted");
        stranger_ = make_keys("stranger");
        server_ = new TlsServer(d / "cert.pem", d / "key.pem");
    }
    static void TearDownTestSuite() {
        // The server's thread is stopped before the folder with its certificate goes.
        delete server_;
        delete dir_;
    }
    // -W makes a key without a password, so that later signing needs no input. The public key is
    // encoded as the whole file, comment line included, and not just its key line.
    static Keys make_keys(const std::string& name) {
        fs::path pub = dir_->path() / (name + ".pub"), sec = dir_->path() / (name + ".key");
        EXPECT_EQ(run("minisign -G -W -f -p " + pub.string() + " -s " + sec.string()), 0);
        return {sec, base64(read_file(pub))};
    }

    // The signature file's text for these bytes.
    static std::string sign(const std::string& bytes, const Keys& keys, bool legacy = false,
                            const std::string& comment = "tarvio 0.2.0 " + current_platform()) {
        // Every call uses the same two files again, so the signature is read back before
        // returning. The default comment names the version and platform of the usual offer; other
        // tests pass a comment that contradicts it.
        fs::path file = dir_->path() / "to-sign", sig = dir_->path() / "to-sign.minisig";
        write_file(file, bytes);
        // -l asks for the older format that signs the bytes themselves; without it their hash is
        // signed. The comment has spaces and is therefore quoted for the shell.
        EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + keys.secret.string() + " -m " +
                      file.string() + " -x " + sig.string() + " -t '" + comment + "'"),
                  0);
        return read_file(sig);
    }

    // Tests that loop over cases also call this themselves, to begin each case with the old
    // program in a new folder. executable_ changes with it, so a path taken earlier no longer
    // applies.
    void SetUp() override {
        install_dir_ = std::make_unique<tarvio::test::TempDir>("tarvio-install");
        executable_ = install_dir_->path() / "tarvio";
        // The old version has to be a real program of this machine, because a roll-back refuses to
        // put back anything else.
        fs::copy_file("/usr/bin/false", executable_);
        fs::permissions(executable_, fs::perms(0755));
        old_bytes_ = read_file(executable_);
        bundle_ = read_file("/proc/self/exe");  // a program of this machine, some megabytes long
    }

    // Built anew on each call, so a test can change one field without affecting others. The
    // running version is 0.1.6, which the offered versions are measured against.
    UpdaterConfig config(const std::string& manifest_path = "/latest.json") const {
        return UpdaterConfig{server_->url(manifest_path),
                             trusted_.pubkey,
                             {0, 1, 6, "", ""},
                             executable_,
                             (dir_->path() / "cert.pem").string()};
    }
    // The signature is Base64 in the manifest, while sign() returns its plain text. The manifest's
    // text is returned as well, so that a test can serve it from another server.
    std::string publish(const std::string& version, const std::string& bundle, const std::string& signature,
                        const std::string& name = "/tarvio-next") const {
        server_->put(name, bundle);
        Json manifest{
            {"version", version},
            {"notes", "Faster clip saving.\nFixed the buffer."},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{current_platform(), {{"url", server_->url(name)}, {"signature", base64(signature)}}}}}};
        server_->put("/latest.json", manifest.dump());
        return manifest.dump();
    }
    // The executable holds the old program and nothing else lies beside it.
    void expect_untouched() const {
        EXPECT_EQ(read_file(executable_), old_bytes_);
        // Lists the whole folder, so a download left behind or a kept previous version would show
        // as a second name.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(install_dir_->path())) names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"tarvio"});
    }

    // Plain pointers, so that the suite's set-up and tear-down decide how long these live and not
    // the order of static destruction at exit.
    static inline tarvio::test::TempDir* dir_ = nullptr;
    static inline TlsServer* server_ = nullptr;
    static inline Keys trusted_, stranger_;
    std::unique_ptr<tarvio::test::TempDir> install_dir_;
    fs::path executable_;
    std::string old_bytes_, bundle_;
};

TEST_F(UpdaterTest, ANewerSignedBundleIsOfferedDownloadedWithProgressAndInstalled) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "plain signature" : "pre-hashed signature");
        // The first round leaves the bundle installed, so the second needs a fresh old version to
        // replace.
        SetUp();
        publish("0.2.0", bundle_, sign(bundle_, trusted_, legacy));
        auto checked = check_for_update(config());
        ASSERT_TRUE(checked) << checked.error();
        // The outer result tells whether the check worked, the inner one whether there is
        // something to offer. Being up to date is not an error.
        ASSERT_TRUE(checked->has_value());
        const UpdateOffer& found = **checked;
        EXPECT_EQ(found.version, "0.2.0");
        EXPECT_EQ(found.notes, "Faster clip saving.\nFixed the buffer.");
        EXPECT_EQ(found.date, "2026-12-01T10:00:00Z");

        // The length is optional, so that a callback that never ran differs from one that reported
        // 0.
        std::optional<std::uint64_t> length;
        std::uint64_t received = 0;
        int chunks = 0, finished = 0;
        DownloadEvents events{[&](auto total) { length = total; },
                              [&](std::uint64_t chunk) { received += chunk, ++chunks; }, [&] { ++finished; }};
        auto installed = download_and_install(config(), found, events);
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(length, bundle_.size());
        EXPECT_EQ(received, bundle_.size());
        // The bundle is some megabytes long, so a single chunk would mean that progress is
        // reported only at the end.
        EXPECT_GT(chunks, 1);
        EXPECT_EQ(finished, 1);
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of program.
        EXPECT_TRUE(read_file(executable_) == bundle_);
        EXPECT_TRUE((fs::status(executable_).permissions() & fs::perms::owner_exec) != fs::perms::none);
        // Kept for a roll-back until the new version has been confirmed.
        EXPECT_EQ(read_file(previous_executable(executable_)), old_bytes_);

        // The next start: the previous version stays until the new one's page has started.
        write_file(install_dir_->path() / ".tarvio.update-Ab12Cd", "cut short");
        remove_cut_downloads(executable_);
        EXPECT_FALSE(fs::exists(install_dir_->path() / ".tarvio.update-Ab12Cd"));
        EXPECT_EQ(check_update_at_start(executable_, "0.2.0"), StartCheck::Continue);
        EXPECT_TRUE(read_file(previous_executable(executable_)) == old_bytes_);
        // Confirming ends the trial and removes the kept version. The empty result means that no
        // roll-back has to be reported to the page.
        EXPECT_EQ(confirm_start(executable_), std::nullopt);
        EXPECT_FALSE(fs::exists(previous_executable(executable_)));
        EXPECT_FALSE(fs::exists(trial_file(executable_)));
        EXPECT_TRUE(read_file(executable_) == bundle_);
        // With the trial over, another start finds nothing to count or to put back.
        EXPECT_EQ(check_update_at_start(executable_, "0.2.0"), StartCheck::Continue);
        EXPECT_TRUE(read_file(executable_) == bundle_);
    }
}

// How a start of the new version ends before its page has confirmed it, as the application
// ends it: found no display or handed over (not counted), killed from outside (not counted, as
// nothing of it runs), its window closed (a failure), or a crash (a failure).
enum class Ending { NoDisplay, HandsOver, Killed, WindowClosed, Crashes, Unmarked };

// A start of the application in a process of its own, up to its window: the start check, then
// the way it ends, once `finish` is called.
class Start {
public:
    // Returns once the child has reported its start check, while the child is still running.
    // Several objects in one scope are therefore starts that overlap, in a known order.
    Start(const fs::path& executable, Ending ending) : ending_(ending) {
        int result[2], end[2];
        EXPECT_EQ(::pipe(result), 0);
        EXPECT_EQ(::pipe(end), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(result[0]);
            ::close(end[1]);
            // Made in the child, so the start is recorded for a process that can really crash or
            // be killed without taking the test with it.
            auto checked = check_update_at_start(executable, "0.2.0");
            char c = !checked ? 'e' : *checked == StartCheck::RolledBack ? 'r' : 'c';
            (void)!::write(result[1], &c, 1);
            // Gives up its start while still alive, where a start without a display does so just
            // as it ends. The parent knows that this is done only after it has waited for the
            // child.
            if (ending == Ending::HandsOver) forget_start(executable);
            (void)!::read(end[0], &c, 1);
            end_as_asked(executable, ending);
        }
        ::close(result[1]);
        ::close(end[0]);
        // Closing this end lets the child go on from its read to its ending.
        end_ = end[1];
        (void)!::read(result[0], &checked_, 1);
        ::close(result[0]);
    }
    ~Start() { finish(); }
    char checked() const { return checked_; }  // 'c' continue, 'r' rolled back, 'e' error
    // Can be called early to have the ending on record at a chosen point; the destructor's call
    // then does nothing.
    void finish() {
        // Guards a second call and a failed fork. It also keeps -1 from reaching kill, which would
        // signal every process it may.
        if (pid_ <= 0) return;
        // The kill has to come before the close, or the child could leave its read and end
        // normally first.
        if (ending_ == Ending::Killed) ::kill(pid_, SIGKILL);
        ::close(end_);
        // After this the process is gone for certain, so a start check that follows cannot take it
        // for one still starting.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    // Runs in the forked child, which must not return into the test. _exit leaves out the exit
    // handlers and static destructors copied from the test program.
    [[noreturn]] static void end_as_asked(const fs::path& executable, Ending ending) {
        switch (ending) {
            case Ending::NoDisplay: forget_start(executable); ::_exit(101);
            // Ends with 0 like any closed window, so the failure is told by the mark alone.
            case Ending::WindowClosed: mark_start_failed(); ::_exit(0);
            case Ending::Crashes: {
                // Keeps the wanted crash from leaving a core file. The limit holds for this child
                // only.
                rlimit no_core{0, 0};
                ::setrlimit(RLIMIT_CORE, &no_core);
                std::abort();
            }
            // Reached by three endings: one that has already given up its start, one that is
            // killed before it gets here, and one that leaves neither a mark nor a withdrawal.
            default: ::_exit(0);
        }
    }
    Ending ending_;
    pid_t pid_ = -1;
    int end_ = -1;
    char checked_ = 0;
};

// Starts of the new version that never reach its page: while one still runs, a second start
// that only hands over does not count, nor does the running one; once two have failed the next
// start puts the previous version back, and its page hears of it once.
TEST_F(UpdaterTest, AVersionThatFailsTwiceGivesWayToThePreviousOne) {
    publish("0.2.0", bundle_, sign(bundle_, trusted_));
    auto offer = check_for_update(config());
    ASSERT_TRUE(offer && *offer);
    ASSERT_TRUE(download_and_install(config(), **offer, {}));
    {
        // Stays alive until the block closes, so the checks in between meet a start that has
        // neither failed nor been confirmed.
        Start first(executable_, Ending::Crashes);
        EXPECT_EQ(first.checked(), 'c');
        // Three are more than the two failures that trigger a roll-back, so if handing over
        // counted, a check inside this block would already answer 'r'.
        for (int second = 0; second < 3; ++second) {
            Start handing_over(executable_, Ending::HandsOver);
            EXPECT_EQ(handing_over.checked(), 'c');
        }
        Start failed(executable_, Ending::WindowClosed);
        EXPECT_EQ(failed.checked(), 'c');
        // Ended here and not at the end of the block, so that its failure is on record before the
        // third start checks.
        failed.finish();
        Start third(executable_, Ending::Unmarked);  // one failed start so far, two still starting
        EXPECT_EQ(third.checked(), 'c');
        EXPECT_TRUE(read_file(executable_) == bundle_);
        EXPECT_TRUE(read_file(previous_executable(executable_)) == old_bytes_) << "kept while no page has started";
    }
    // Leaving the block destroyed the starts in reverse order: the third ended unmarked, then the
    // first crashed. With the closed window and that crash, two starts have failed, so this one
    // rolls back.
    EXPECT_EQ(check_update_at_start(executable_, "0.2.0"), StartCheck::RolledBack);
    EXPECT_TRUE(read_file(executable_) == old_bytes_);
    EXPECT_FALSE(fs::exists(previous_executable(executable_)));
    EXPECT_FALSE(fs::exists(trial_file(executable_)));
    // The restored program reports its own version now, and must not be taken for another failing
    // start.
    EXPECT_EQ(check_update_at_start(executable_, "0.1.6"), StartCheck::Continue);  // the restored version starts
    EXPECT_TRUE(read_file(executable_) == old_bytes_);
    // The roll-back is reported by the confirmation of the restored version, since the failed one
    // never had a page to show it. The second call below shows that the report is used up.
    auto notice = confirm_start(executable_);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->failed_version, "0.2.0");
    EXPECT_EQ(notice->restored_version, "0.1.6");
    EXPECT_EQ(confirm_start(executable_), std::nullopt);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install_dir_->path())) names.push_back(entry.path().filename());
    // Shows that the record behind the report is gone too, not just the files checked above.
    EXPECT_EQ(names, std::vector<std::string>{"tarvio"});
}

// Only failures of the version's own count against it; after starts that failed for reasons of
// their own, a start that reaches its page keeps the new version.
TEST_F(UpdaterTest, OnlyTheVersionsOwnFailuresCountAgainstIt) {
    struct Case {
        const char* name;
        // The two starts run one after the other, never at the same time.
        Ending first, second;
        bool rolls_back;
    };
    const Case cases[] = {
        {"two starts without a display", Ending::NoDisplay, Ending::NoDisplay, false},
        {"two starts killed before their page", Ending::Killed, Ending::Killed, false},
        {"a crash and a start without a display", Ending::Crashes, Ending::NoDisplay, false},
        {"two windows closed before their page", Ending::WindowClosed, Ending::WindowClosed, true},
        {"two crashes", Ending::Crashes, Ending::Crashes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        publish("0.2.0", bundle_, sign(bundle_, trusted_));
        auto offer = check_for_update(config());
        ASSERT_TRUE(offer && *offer);
        ASSERT_TRUE(download_and_install(config(), **offer, {}));
        // Each start ends with its pass of the loop, so the second one checks after the first has
        // ended. It must still continue, since one failure is not enough.
        for (Ending ending : {c.first, c.second}) {
            Start start(executable_, ending);
            EXPECT_EQ(start.checked(), 'c');
        }
        // The third start decides. A crash and a start without a display make one failure, so the
        // version stays; two crashes make two, so it goes.
        auto checked = check_update_at_start(executable_, "0.2.0");
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_EQ(*checked, c.rolls_back ? StartCheck::RolledBack : StartCheck::Continue);
        if (c.rolls_back) {
            EXPECT_TRUE(read_file(executable_) == old_bytes_);
            // The rest concerns a new version that stays, which is not so after a roll-back.
            continue;
        }
        EXPECT_EQ(confirm_start(executable_), std::nullopt);  // this start's page
        EXPECT_TRUE(read_file(executable_) == bundle_);
        EXPECT_FALSE(fs::exists(previous_executable(executable_)));
        EXPECT_FALSE(fs::exists(trial_file(executable_)));
        // A failure counted before the confirmation, as in the case with one crash, must not weigh
        // on the version afterwards.
        EXPECT_FALSE(fs::exists(failed_starts_file(executable_)));
    }
}

// A roll-back that is due puts back only a program that can run here; otherwise the new
// version stays and the start says why.
TEST_F(UpdaterTest, APreviousVersionThatCannotRunIsNotPutBack) {
    struct Case {
        const char* name;
        // Changes the kept previous version after the install, when the roll-back has yet to look
        // at it.
        std::function<void(const fs::path&)> spoil;
    };
    const Case cases[] = {
        {"not executable", [](const fs::path& previous) { fs::permissions(previous, fs::perms(0644)); }},
        {"not a program for this machine",
         [](const fs::path& previous) {
             fs::remove(previous);
             write_file(previous, "#!/bin/sh\nexit 0\n");
             // Sets the executable bit, so that only the contents can be the reason for refusing
             // this one.
             fs::permissions(previous, fs::perms(0755));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        publish("0.2.0", bundle_, sign(bundle_, trusted_));
        auto offer = check_for_update(config());
        ASSERT_TRUE(offer && *offer);
        ASSERT_TRUE(download_and_install(config(), **offer, {}));
        c.spoil(previous_executable(executable_));
        // Each unnamed object is destroyed at the end of its statement, so the first start has
        // failed before the second begins.
        for (int i = 0; i < 2; ++i) Start(executable_, Ending::WindowClosed);
        auto checked = check_update_at_start(executable_, "0.2.0");
        // An error and not a plain continue: the roll-back was due but could not be done. Both
        // programs stay where they are.
        ASSERT_FALSE(checked);
        EXPECT_NE(checked.error().find("the version before it was not put back"), std::string::npos) << checked.error();
        EXPECT_TRUE(read_file(executable_) == bundle_);
        EXPECT_TRUE(fs::exists(previous_executable(executable_)));
    }
}

TEST_F(UpdaterTest, AVersionThatIsNotNewerIsNotOffered) {
    // The same version, an older one, a pre-release of the running one, which ranks below it, and
    // the running one with a leading v, which is accepted and compares as equal.
    for (const char* version : {"0.1.6", "0.1.5", "0.1.6-beta.1", "v0.1.6"}) {
        SCOPED_TRACE(version);
        publish(version, bundle_, sign(bundle_, trusted_));
        auto checked = check_for_update(config());
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_FALSE(checked->has_value());
    }
    publish("0.1.7-beta.1", bundle_, sign(bundle_, trusted_));
    // Here the running version is itself a pre-release: 0.1.7-beta.1 ranks above 0.1.7-alpha, as
    // beta sorts after alpha.
    EXPECT_TRUE(check_for_update({server_->url("/latest.json"),
                                  trusted_.pubkey,
                                  {0, 1, 7, "alpha", ""},
                                  executable_,
                                  config().trusted_ca_file})
                    ->has_value());
}

TEST_F(UpdaterTest, RefusedUpdatesLeaveTheExecutableAndNoFileBehind) {
    const std::string script = "#!/bin/sh\necho hi\n";
    std::string tampered = bundle_;
    // Flips a single bit and leaves the length as it was, so a comparison of sizes would not
    // notice.
    tampered[tampered.size() / 2] ^= 0x01;
    std::string signed_bundle = sign(bundle_, trusted_);
    std::string comment_changed = signed_bundle;
    // The new text is as long as the old one, and the bundle's own signature still matches. Only
    // the second signature, which covers the trusted comment, can reveal the change.
    comment_changed.replace(comment_changed.find("0.2.0"), 5, "0.2.1");
    const std::string platform = current_platform();
    struct Case {
        const char* name;
        // An empty path means the bundle on the test server. Otherwise it is the full address to
        // download from.
        std::string version, served, signature, path;
        std::function<void(UpdaterConfig&)> change;
        std::string message;
    };
    // Apart from the named defect each case is a valid update, and the expected part of the
    // message shows that it was refused for that reason and not for another.
    std::vector<Case> cases = {
        {"signed by another key", "0.2.0", bundle_, sign(bundle_, stranger_), "", nullptr,
         "signed with a key this build does not trust"},
        {"a signature of another file", "0.2.0", bundle_, sign(read_file("/usr/bin/true"), trusted_), "", nullptr,
         "signature does not match"},
        {"a tampered bundle", "0.2.0", tampered, signed_bundle, "", nullptr, "signature does not match"},
        {"a changed trusted comment", "0.2.0", bundle_, comment_changed, "", nullptr, "trusted comment"},
        {"an old build relabelled as newer", "0.2.0", bundle_,
         sign(bundle_, trusted_, false, "tarvio 0.1.5 " + platform), "", nullptr,
         "signed as version 0.1.5 but offered as version 0.2.0"},
        {"a build for another platform", "0.2.0", bundle_,
         sign(bundle_, trusted_, false, "tarvio 0.2.0 windows-x86_64"), "", nullptr,
         "signed for windows-x86_64, not for this machine (" + platform + ")"},
        {"a comment without a version", "0.2.0", bundle_, sign(bundle_, trusted_, false, "tarvio test build"), "",
         nullptr, "does not say which Tarvio version and platform it is for"},
        {"no signature at all", "0.2.0", bundle_, "not a signature", "", nullptr, "signature is not in a form"},
        {"a signed file that is no program", "0.2.0", script, sign(script, trusted_), "", nullptr,
         "not a program for this machine"},
        {"the running version", "0.1.6", bundle_, signed_bundle, "", nullptr, "is not newer"},
        {"an older version", "0.1.0", bundle_, signed_bundle, "", nullptr, "is not newer"},
        {"a bundle over http", "0.2.0", bundle_, signed_bundle, "http://127.0.0.1:9/tarvio-next", nullptr,
         "must use HTTPS"},
        {"no key in this build", "0.2.0", bundle_, signed_bundle, "", [](UpdaterConfig& c) { c.pubkey.clear(); },
         "no update signing key"},
        {"a download that is not there", "0.2.0", bundle_, signed_bundle, server_->url("/missing"), nullptr, "404"},
        {"a server this build does not trust", "0.2.0", bundle_, signed_bundle, "",
         [](UpdaterConfig& c) { c.trusted_ca_file.clear(); }, "Could not reach the update server"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->put("/tarvio-next", c.served);
        // The offer is made by hand and skips the check, so the install itself has to refuse even
        // a version that is not newer. The signature is plain text here, where the manifest
        // carries it in Base64.
        UpdateOffer offer{c.version, std::nullopt, "", c.path.empty() ? server_->url("/tarvio-next") : c.path,
                          c.signature};
        UpdaterConfig cfg = config();
        if (c.change) c.change(cfg);
        int finished = 0;
        auto installed = download_and_install(cfg, offer, {nullptr, nullptr, [&] { ++finished; }});
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().find(c.message), std::string::npos) << installed.error();
        // No end of the download may be announced, not even where the bundle was served in full
        // and its signature was at fault.
        EXPECT_EQ(finished, 0);
        // All cases share one install folder, so looking after each one ties a leftover to the
        // case that made it.
        expect_untouched();
    }
}

TEST_F(UpdaterTest, TheCheckRefusesPlainHttpAMissingKeyAndBadManifests) {
    UpdaterConfig plain = config();
    // Nothing has to listen at this address, as the scheme alone is expected to bring the refusal.
    plain.endpoint = "http://127.0.0.1:9/latest.json";
    UpdaterConfig keyless = config();
    keyless.pubkey = "";
    struct Case {
        const char* name;
        UpdaterConfig config;
        std::string manifest;
        const char* message;
    };
    // The manifests that test the version carry an address and a signature beside it, so that
    // nothing else is missing. This flat form is read as well as the one with platforms.
    std::vector<Case> cases = {
        {"an http address", plain, "{}", "must use HTTPS"},
        {"no key", keyless, "{}", "no update signing key"},
        {"a manifest that is no JSON", config(), "<html>", "not valid JSON"},
        {"no version", config(), R"({"url":"https://x/y","signature":"s"})", "names no version"},
        {"no build for this machine", config(), R"({"version":"0.2.0","platforms":{"windows-x86_64":{}}})",
         "no build for this machine"},
        {"a version that does not parse", config(), R"({"version":"two","url":"https://x/y","signature":"s"})",
         "version is not valid"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->put("/latest.json", c.manifest);
        auto checked = check_for_update(c.config);
        ASSERT_FALSE(checked);
        EXPECT_NE(checked.error().find(c.message), std::string::npos) << checked.error();
    }
    // A plain-HTTP server that would answer a newer version, reached by a redirect.
    TlsServer plain_server("", "");
    // publish also puts the manifest on the HTTPS server, but the redirect leads to this copy. Its
    // version is newer, so a client that followed the redirect would return an offer and fail the
    // test.
    plain_server.put("/latest.json", publish("0.9.0", bundle_, sign(bundle_, trusted_)));
    // Swaps the five characters of "https" for "http", as url() names https for this server too.
    server_->redirect("/moved.json", plain_server.url("/latest.json").replace(0, 5, "http"));
    auto redirected = check_for_update(config("/moved.json"));
    ASSERT_FALSE(redirected);
    EXPECT_NE(redirected.error().find("redirected the update manifest to an address without HTTPS"), std::string::npos)
        << redirected.error();
}

TEST(UpdaterBuild, TheApplicationReadsNoTestUpdateSettings) {
    // Searches the bytes of the built program, where the name of a setting it reads would stand as
    // a string.
    std::string program = read_file(TARVIO_BINARY_DIR "/tarvio");
    // A missing program would read as empty, and the search below would then pass without having
    // looked at anything.
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.find("TARVIO_TEST_UPDATE"), std::string::npos);
}

TEST(UpdaterVersions, CompareBySemanticVersionRules) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Numbers compare by value, so 0.1.10 is above 0.1.9 and beta.11 above beta.2, where text
    // order would say the opposite. A numeric part ranks below a word, more parts rank above fewer
    // when the rest is equal, and build data after the plus does not count.
    for (const Case& c : std::vector<Case>{{"0.1.6", "0.1.6", 0},
                                           {"0.1.7", "0.1.6", 1},
                                           {"0.2.0", "0.1.99", 1},
                                           {"1.0.0", "0.9.9", 1},
                                           {"0.1.10", "0.1.9", 1},
                                           {"1.0.0-alpha", "1.0.0", -1},
                                           {"1.0.0-alpha.1", "1.0.0-alpha", 1},
                                           {"1.0.0-alpha.beta", "1.0.0-alpha.1", 1},
                                           {"1.0.0-beta.11", "1.0.0-beta.2", 1},
                                           {"1.0.0+build.5", "1.0.0", 0}}) {
        auto a = parse_offered_version(c.a), b = parse_offered_version(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
        // The swapped comparison must give the opposite sign, and 0 must stay 0, so the order does
        // not depend on which version comes first.
        EXPECT_EQ(compare_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
    }
}

}  // namespace
