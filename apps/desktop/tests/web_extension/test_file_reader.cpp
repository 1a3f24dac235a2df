// The web extension's file reading: whole files into the page's memory, and the errors that must
// come back as text instead of ending the web process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "common/temp_dir.hpp"
#include "web_extension/file_reader.hpp"

using tarvio::web_extension::read_whole_file;

namespace {

constexpr std::size_t MiB = 1024 * 1024;

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    return bytes;
}

struct OpenFile {
    int fd;
    explicit OpenFile(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

TEST(FileReader, ReadsWholeFilesOfEverySizeFromTheirStart) {
    tarvio::test::TempDir dir;
    // Empty, one byte, below and above a huge page, more than one read() call moves (in two
    // parts), and a file read in several parts whose size is no multiple of a huge page.
    for (std::size_t size :
         {std::size_t(0), std::size_t(1), 2 * MiB - 1, 2 * MiB + 3, 64 * MiB + 17, 100 * MiB + 4097}) {
        SCOPED_TRACE(size);
        const std::string bytes = pattern(size);
        std::ofstream(dir / "file.bin", std::ios::binary) << bytes;
        OpenFile file(dir / "file.bin");
        ASSERT_GE(file.fd, 0);
        ::lseek(file.fd, 0, SEEK_END);  // the descriptor's offset has no say
        std::string memory(size, '\x55');
        auto read = read_whole_file(file.fd, memory.data(), size);
        ASSERT_TRUE(read) << read.error();
        EXPECT_TRUE(memory == bytes);
    }
}

TEST(FileReader, AFileThatGrewGivesTheBytesItHadWhenOpened) {
    tarvio::test::TempDir dir;
    const std::string bytes = pattern(10000);
    std::ofstream(dir / "file.bin", std::ios::binary) << bytes;
    OpenFile file(dir / "file.bin");
    std::string memory(6000, '\0');
    auto read = read_whole_file(file.fd, memory.data(), memory.size());
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(memory == bytes.substr(0, 6000));
}

TEST(FileReader, FailuresAreTextNotACrash) {
    tarvio::test::TempDir dir;
    std::ofstream(dir / "short.bin", std::ios::binary) << pattern(3 * MiB);
    std::ofstream(dir / "parts.bin", std::ios::binary) << pattern(70 * MiB + 5);
    struct Case {
        const char* what;
        std::filesystem::path path;
        std::size_t size;
        std::string error;
    };
    const Case cases[] = {
        {"a file that shrank after it was opened", dir / "short.bin", 5 * MiB,
         "the file became shorter while it was read (3145728 of 5242880 bytes were there)"},
        // Read in four parts: the third ends early and the fourth finds nothing; the answer
        // names where the file ended.
        {"a file read in parts that ends inside one of them", dir / "parts.bin", 130 * MiB,
         "the file became shorter while it was read (73400325 of 136314880 bytes were there)"},
        {"a descriptor that cannot be read", dir.path(), 4096, "Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenFile file(c.path);
        ASSERT_GE(file.fd, 0);
        std::string memory(c.size, '\0');
        auto read = read_whole_file(file.fd, memory.data(), c.size);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}
