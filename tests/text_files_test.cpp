// The line-break rules run under Wine too; the rest needs POSIX files and Qt's dialogs
// (tests/wine has the Win32 counterparts).
#ifndef _WIN32
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <thread>
#include <vector>
#endif

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/files.h"
#ifndef _WIN32
#include "platform/qt/memo.h"
#endif
#include "platform/text_lines.h"
#include "support.h"

namespace {

#ifndef _WIN32
using test::MessageOf;
using test::TempDir;
using test::Widget;
using test::WindowTest;

// In one read: the saves here are megabytes, too many bytes to take one at a time in a
// sanitizer's build.
std::string Slurp(const std::filesystem::path& path) {
    // Binary mode keeps CR and LF as they stand on disk, which the byte comparisons depend on. A
    // file that cannot be opened is not reported here: it reads as an empty string, and the
    // caller's comparison has to catch it.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Called on an rvalue, str() may hand over the stream's buffer instead of copying it, which
    // matters for texts of several megabytes.
    return std::move(bytes).str();
}

// The temporary stream is closed at the end of the statement, so the bytes are with the kernel
// before the next line runs. An existing file is truncated and rewritten in place: it keeps its
// inode, mode and owner, which tests rely on when they reset a file between rounds. A failed open
// or write is not reported.
void Spit(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

#endif

// Each row pairs file bytes with the text the memo gets: CR LF, a lone LF and a lone CR all become
// CR LF, the first NUL ends the text, and other bytes pass through unchanged, whatever encoding
// they came from.
TEST(ReadForm, LineBreaksAndNul) {
    struct Case {
        std::string bytes, text;
    };
    // Rows with a NUL inside give std::string an explicit length, since a string made from a bare
    // literal stops at the first NUL. In "a\r\r\nb" the first CR stands alone and the second pairs
    // with the LF, so there are two breaks, not three. In the 64 KiB row the CR is byte 65535, the
    // last of the first block, and its LF is the first byte of the second; counting each block
    // alone would find two breaks there.
    const Case cases[] = {
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\rb\r", "a\r\nb\r\n"},
        {"a\n\rb", "a\r\n\r\nb"},        // LF then CR: two breaks, an empty line between
        {"a\r\r\nb", "a\r\n\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"\r", "\r\n"},
        {"\n", "\r\n"},
        {std::string("a\r\0\n", 4), "a\r\n"},      // the NUL ends the text between CR and LF
        {std::string("a\r\n\0b\n", 6), "a\r\n"},
        // Breaks are counted in blocks of 64 KiB: a CR LF across the blocks' border.
        {std::string(65535, 'x') + "\r\ny\n", std::string(65535, 'x') + "\r\ny\r\n"},
        {std::string("ab\0cd", 5), "ab"},
        {std::string("\0abc", 4), ""},
        {"", ""},
        {"\t\x01\x7f\x80\x98\xff", "\t\x01\x7f\x80\x98\xff"},
        {"\xEF\xBB\xBFtext", "\xEF\xBB\xBFtext"},   // a byte-order mark is three characters
        {std::string("\xFF\xFEt\0e\0", 6), "\xFF\xFEt"},  // UTF-16 ends at its first NUL
    };
    for (const Case& c : cases) EXPECT_EQ(platform::TextFromFileBytes(c.bytes), c.text) << c.bytes;
}

#ifndef _WIN32
TEST(Files, WholeFileErrorsNameThePath) {
    TempDir dir;
    auto missing = dir / std::filesystem::path(u8"нет такого.txt");
    // ADD_FAILURE is reached only when the call returns without throwing. An exception of some
    // other type is not caught here and fails the test through the framework.
    try {
        platform::ReadWholeFile(missing);
        ADD_FAILURE();
    } catch (const platform::Exception& error) {
        EXPECT_EQ(error.Message(), "Cannot open file " + platform::PathText(missing));
        // The three bytes are the file name's first word in CP1251, one byte a letter; in UTF-8
        // the same word would take six bytes, so a path passed on unconverted would not match.
        EXPECT_NE(error.Message().find("\xED\xE5\xF2"), std::string::npos) << "the path shows in CP1251";
    }
    EXPECT_THROW(platform::ReadWholeFile(dir.path()), platform::Exception) << "a folder";
    try {
        platform::WriteWholeFile(dir / "no-folder" / "x.txt", "x");
        ADD_FAILURE();
    } catch (const platform::Exception& error) {
        EXPECT_EQ(error.Message(), "Cannot create file " + platform::PathText(dir / "no-folder" / "x.txt"));
    }
}

// With no limit given: an empty file is no reason to make room for the largest one, and a
// kernel file that claims no size is read in whole all the same.
TEST(Files, FilesThatClaimNoSizeWithNoLimit) {
    TempDir dir;
    auto empty = dir / "empty.txt";
    Spit(empty, "");
    EXPECT_EQ(platform::ReadWholeFile(empty), "");
    // Files under /proc report a size of zero, so neither the reported size nor a single read
    // tells where the text ends; the reader has to go on until a read returns nothing. The two
    // searches look for a field at the start and one near the end.
    const std::string status = platform::ReadWholeFile("/proc/self/status");
    EXPECT_NE(status.find("Name:\t"), std::string::npos);
    EXPECT_NE(status.find("voluntary_ctxt_switches"), std::string::npos) << "read to its end";
    // A limit cuts the result short and is no error: the first five bytes of the status are
    // "Name:".
    EXPECT_EQ(platform::ReadWholeFile("/proc/self/status", 5), "Name:");
    // Larger than any first piece of room.
    if (std::filesystem::exists("/proc/kallsyms")) {
        const std::string symbols = platform::ReadWholeFile("/proc/kallsyms");
        EXPECT_GT(symbols.size(), std::size_t{1} << 20);
        EXPECT_EQ(symbols.back(), '\n') << "read to its end";
        // Only the sizes are compared, because a mismatch between texts this large would flood the
        // report.
        EXPECT_EQ(symbols.size(), Slurp("/proc/kallsyms").size());
    }
}

// A flock lock belongs to one opening of a file, not to the process, so the locks this test takes
// do conflict with the openings made inside ReadWholeFile and WriteWholeFile. Such locks are
// advisory: the kernel lets other openings read and write regardless, so these refusals come from
// the functions asking for a lock themselves.
TEST(Files, SharingAsTheFilesWant) {
    TempDir dir;
    auto path = dir / "held.txt";
    Spit(path, "kept");
    int writer = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    EXPECT_THROW(platform::ReadWholeFile(path), platform::Exception) << "held open for writing";
    EXPECT_THROW(platform::WriteWholeFile(path, "new"), platform::Exception);
    // The refusal has to come before anything is truncated or replaced, or the holder of the lock
    // would lose its text.
    EXPECT_EQ(Slurp(path), "kept") << "a file we cannot have stays untouched";
    ::close(writer);

    // A shared lock admits other shared locks but no exclusive one, so with this descriptor open a
    // load goes through and a save does not. Closing the descriptor drops the lock, and the same
    // save then succeeds.
    int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);
    EXPECT_EQ(platform::ReadWholeFile(path), "kept") << "readers share";
    EXPECT_THROW(platform::WriteWholeFile(path, "new"), platform::Exception) << "but keep writers out";
    ::close(reader);
    platform::WriteWholeFile(path, "new");
    EXPECT_EQ(Slurp(path), "new");
}

// A folder lists its entries in no fixed order, so the names are sorted to compare as vectors.
// Hidden names are included, which is how leftover scratch files show up, and since '.' sorts
// before letters they come first.
std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A small tmpfs of its own, mounted over a fresh folder, unmounted afterwards.
class SmallDisk {
public:
    // Mounting needs privileges, so a failure is kept for the test to ask about and does not
    // throw. Every user of the class has to check mounted() first: without the mount, path() is a
    // plain folder on the ordinary disk, with no limit on its size.
    explicit SmallDisk(const std::string& options) {
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
        // errno has to be read at once, before another call can change it.
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        // This runs before dir_ is destroyed, so the mount is already off the folder by then.
        // MNT_DETACH takes it off even when something still holds a file open on it.
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
    // Appends to `name` until no byte more fits.
    void FillWith(const std::string& name) {
        int fd = ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Whole blocks go first for speed, then single bytes use up what is left of the last
        // block. If the file cannot be opened, the first write fails and both loops end at once.
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
    // Makes empty files until no file more can be made.
    void UseUpFiles() {
        // Meant for a disk mounted with a small nr_inodes; without such a limit the loop would go
        // on making files for a very long time. O_EXCL makes sure that each round creates a new
        // file and does not just reopen an old one.
        for (int i = 0;; ++i) {
            int fd = ::open((dir_ / ("n" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) break;
            ::close(fd);
        }
    }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test's
// body; inside a helper it would leave only the helper and the test would carry on without its
// disk.
#define SKIP_UNLESS_MOUNTED(disk) \
    if (!(disk).mounted()) GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << (disk).why() << "); run as root"

// The text depends only on the count, so a test can call this again to get the expected contents.
// A line takes a little under thirty bytes: 100 lines come to less than 3 KB and 800 lines to
// about 22 KB, well within an empty disk of 64 KB.
std::string ReceiptOf(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + "           =100.00\r\n";
    return text;
}

TEST(Saving, AFullDiskLeavesTheOldFileAsItWas) {
    SmallDisk disk("size=64k");
    SKIP_UNLESS_MOUNTED(disk);
    auto path = disk / "receipt.txt";
    Spit(path, "one\r\ntwo\r\n");
    // The old file has to exist before the disk is filled, since there would be no room to make it
    // afterwards. From here on the new text finds no free block.
    disk.FillWith("filler");
    const std::string text = ReceiptOf(800);
    EXPECT_EQ(MessageOf([&] { platform::WriteWholeFile(path, text); }), "Stream write error " + platform::PathText(path));
    EXPECT_EQ(Slurp(path), "one\r\ntwo\r\n");
    // The failed save has to clear away its own partial file as well: on a full disk, what it left
    // would take the very room the next try needs.
    EXPECT_EQ(Names(disk.path()), (std::vector<std::string>{"filler", "receipt.txt"})) << "no scratch file left";
    std::filesystem::remove(disk / "filler");
    platform::WriteWholeFile(path, text);
    EXPECT_EQ(Slurp(path), text) << "with room again the same save goes through";
}

// Here blocks are free but no new file can be made, so the save fails when it wants its scratch
// file and not while writing text.
TEST(Saving, WithNoFileLeftToMakeTheSaveFailsAndTheOldFileStays) {
    SmallDisk disk("size=64k,nr_inodes=16");
    SKIP_UNLESS_MOUNTED(disk);
    auto path = disk / "receipt.txt";
    Spit(path, ReceiptOf(100));
    disk.UseUpFiles();
    struct stat before {}, after {};
    ::stat(path.c_str(), &before);
    // Ten lines would fit into the room that the old hundred take, so rewriting in place would
    // succeed if it were tried. The error, together with the unchanged inode and modification
    // time, shows that running out of files does not lead to that riskier way.
    EXPECT_EQ(MessageOf([&] { platform::WriteWholeFile(path, ReceiptOf(10)); }), "Stream write error " + platform::PathText(path));
    ::stat(path.c_str(), &after);
    EXPECT_EQ(Slurp(path), ReceiptOf(100));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "not written in place either";
}

// A save writes a new file and puts it under the old name, so everything that belongs to the file
// and not to the name has to be carried over: mode, owner and group. Links need care too, because
// replacing a link by a file would cut it off from its target.
TEST(Saving, ReplacesTheFileInOneStepKeepingWhatItIs) {
    TempDir dir;
    auto path = dir / "receipt.txt";
    Spit(path, "old");
    ::chmod(path.c_str(), 0640);
    const bool root = ::geteuid() == 0;
    if (root) {
        // Only root may give a file away. The numbers need no accounts; they merely have to differ
        // from the saving user's own, so that a new file which kept its maker's ids would be
        // noticed.
        ASSERT_EQ(::chown(path.c_str(), 1234, 4321), 0);
    }
    struct stat before {}, after {};
    ::stat(path.c_str(), &before);
    platform::WriteWholeFile(path, "new");
    ::stat(path.c_str(), &after);
    EXPECT_EQ(Slurp(path), "new");
    // The mask drops the file type and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(after.st_uid, 1234u);
        EXPECT_EQ(after.st_gid, 4321u);
    }
    EXPECT_NE(after.st_ino, before.st_ino) << "a whole new file took the name";
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"receipt.txt"});

    // The umask can be read only by setting it, so it is put to zero for a moment and restored on
    // the next line. With a umask of 022, the check below expects 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    platform::WriteWholeFile(dir / "fresh.txt", "x");
    ::stat((dir / "fresh.txt").c_str(), &after);
    EXPECT_EQ(after.st_mode & 07777, 0666u & ~mask) << "a new file: the usual permissions";

    // A link stays a link, and the file it finally names gets the new text.
    Spit(dir / "target.txt", "old");
    // One link is relative and the other absolute. A relative target counts from the folder that
    // holds the link, not from the current folder, so resolving the chain by hand has to join the
    // two correctly.
    std::filesystem::create_symlink("target.txt", dir / "link.txt");
    std::filesystem::create_symlink(dir / "link.txt", dir / "link-to-link.txt");
    platform::WriteWholeFile(dir / "link-to-link.txt", "through links");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link-to-link.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(Slurp(dir / "target.txt"), "through links");
    std::filesystem::create_symlink("made.txt", dir / "dangling.txt");
    platform::WriteWholeFile(dir / "dangling.txt", "made");
    EXPECT_EQ(Slurp(dir / "made.txt"), "made") << "a dangling link: the file it names is made";
    // Two links that name each other never lead to a file. The save has to end with an error that
    // names the path it was given, not go round for ever.
    std::filesystem::create_symlink("loop-b", dir / "loop-a");
    std::filesystem::create_symlink("loop-a", dir / "loop-b");
    EXPECT_EQ(MessageOf([&] { platform::WriteWholeFile(dir / "loop-a", "x"); }),
              "Cannot create file " + platform::PathText(dir / "loop-a"));

    // Another name of the same file keeps the text it had.
    std::filesystem::create_hard_link(path, dir / "other-name.txt");
    // A hard link is a second name for the same inode. The save moves only the name it was given
    // to a new inode, so the other name still shows "new", the text of the save before.
    platform::WriteWholeFile(path, "newer");
    EXPECT_EQ(Slurp(path), "newer");
    EXPECT_EQ(Slurp(dir / "other-name.txt"), "new");
}

// Scratch names are built from the saved file's name, a six-character middle and ".tmp". The next
// save of that file may remove only those that fit this form and that no running save holds.
TEST(Saving, AScratchFileLeftByAKilledSaveIsRemovedByTheNextSaveOfThatFile) {
    TempDir dir;
    auto path = dir / "receipt.txt";
    Spit(path, "old");
    // What has to survive: a scratch file of another receipt, one that is locked, and one whose
    // name lacks the full form. The list is in sorted order because it is compared with Names()
    // below.
    const std::vector<std::string> kept = {".other.txt.veresk-zz9999.tmp", ".receipt.txt.veresk-held01.tmp",
                                           ".receipt.txt.veresk-notours", "receipt.txt"};
    for (const std::string& name : kept) Spit(dir / name, "someone's");
    Spit(dir / ".receipt.txt.veresk-abc123.tmp", "half a save");
    // The lock on a scratch file tells a running save from a dead one: the kernel drops it when
    // its holder ends, however that happens. The descriptor has to stay open across the save
    // below, or this file would count as abandoned as well.
    int running = ::open((dir / ".receipt.txt.veresk-held01.tmp").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(running, LOCK_EX), 0) << "a save that still runs";
    platform::WriteWholeFile(path, "new");
    ::close(running);
    EXPECT_EQ(Names(dir.path()), kept);
    EXPECT_EQ(Slurp(path), "new");
}

// Device nodes of our own (the null and the full device), so that a save that went wrong
// could harm no device of the system's; none where nodes cannot be made.
std::vector<std::filesystem::path> DevicesIn(const TempDir& dir) {
    // An empty result is no failure: the tests that call this still go through their pipes and
    // other special files.
    std::vector<std::filesystem::path> made;
    for (auto [name, minor] : {std::pair{"null-device", 3u}, std::pair{"full-device", 7u}}) {
        auto path = dir / name;
        if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, minor)) == 0) made.push_back(path);
    }
    if (made.empty()) std::printf("no device nodes here (%s): devices not tried\n", std::strerror(errno));
    return made;
}

// Runs a call that must not block; a pipe that stopped it is opened from our side too.
std::string WithoutBlocking(const std::function<void()>& action, const std::filesystem::path& fifo) {
    // The call runs on a thread of its own, so that this one can notice after ten seconds that it
    // hangs. The future of std::async waits for its thread when it is destroyed, so just returning
    // would hang here too; the thread has to be released first.
    auto done = std::async(std::launch::async, [&] { return MessageOf(action); });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked";
        // On Linux, opening a pipe for both reading and writing does not wait for a partner and
        // counts as both ends. It therefore wakes a thread stuck in an open, whether that one
        // wanted to read or to write.
        int release = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        std::string message = done.get();
        ::close(release);
        return message;
    }
    return done.get();
}

// What was opened in a folder, as the kernel saw it: files only, not the folder itself.
std::vector<std::string> FilesOpened(int watch) {
    std::vector<std::string> opened;
    // The records are read through a pointer cast into this buffer, so it has to be aligned as
    // they are.
    alignas(inotify_event) char events[8192];
    // The watch has to be non-blocking: the loop ends when the queue is empty and read fails.
    // Reading also drains the queue, so a second call reports only what happened since.
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // A record without a name is about the watched folder itself, and IN_ISDIR marks a
            // subfolder being listed; neither is a file that was opened.
            if (event->len > 0 && !(event->mask & IN_ISDIR)) opened.emplace_back(event->name);
            // Records vary in length: a fixed header, then `len` bytes that hold the name and its
            // padding. Stepping by the header's size alone would land inside the name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    return opened;
}

TEST(Files, OnlyRegularFilesAreWrittenOrRead) {
    TempDir dir;
    auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_symlink(fifo, dir / "link-to-fifo.txt");
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir / "socket";
    // On Linux sun_path has 108 bytes. The structure starts zeroed and the copy stops one byte
    // short, so the name always ends in a NUL. Binding is what creates the socket file in the
    // folder.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::vector<std::filesystem::path> specials = {fifo, dir / "link-to-fifo.txt", socket_path, dir.path()};
    for (const auto& device : DevicesIn(dir)) specials.push_back(device);
    // A pipe that some program reads opens for writing at once: then only what the file
    // is keeps the save out.
    for (const bool fifo_read : {false, true}) {
        // With O_NONBLOCK a pipe opens for reading even when nobody writes. In the second round
        // this reader means that a non-blocking open for writing would no longer fail by itself,
        // so the refusal has to rest on the kind of file.
        const int reader = fifo_read ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        // The watch starts after the test's own open of the pipe, or that open would be counted
        // against the functions under test.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_OPEN), 0);
        for (const std::filesystem::path& path : specials) {
            EXPECT_EQ(WithoutBlocking([&] { platform::WriteWholeFile(path, "x"); }, fifo),
                      "Cannot create file " + platform::PathText(path))
                << "the pipe read: " << fifo_read;
        }
        for (const std::filesystem::path& path : specials) {
            EXPECT_EQ(WithoutBlocking([&] { platform::ReadWholeFile(path); }, fifo),
                      "Cannot open file " + platform::PathText(path))
                << "the pipe read: " << fifo_read;
        }
        // A device's open alone may do something (a serial port's lines change): neither a
        // save nor a load opens what it will not write or read.
        EXPECT_EQ(FilesOpened(watch), std::vector<std::string>{}) << "the pipe read: " << fifo_read;
        ::close(watch);
        if (reader >= 0) ::close(reader);
        EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "left as it was";
    }
    EXPECT_TRUE(std::filesystem::is_socket(socket_path));
    EXPECT_TRUE(std::filesystem::is_character_file(dir / "null-device") || ::geteuid() != 0);
    ::close(listener);
}

// The file suites' own program (tests/files_probe.cpp) in a process of its own, its
// standard output read line by line.
class Probe {
public:
    // If the pipe cannot be made, pid_ and out_ keep their defaults and Line() answers "(ended)",
    // so a probe that never ran fails the first check on its output.
    explicit Probe(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child must not hold the end that the test reads from: with a reader of its own it
        // would never learn that the test had stopped reading.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> all = {VERESK_FILES_PROBE};
        all.insert(all.end(), args.begin(), args.end());
        // These are pointers into the strings of `all`, which therefore has to be complete by now:
        // growing it could move the strings and leave the pointers hanging. The same goes for
        // `environment` and `envp` below.
        std::vector<char*> argv;
        for (auto& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // `env` holds NAME=VALUE to set and NAME alone to leave out.
        std::vector<std::string> environment;
        // Compares only the part before '=', so an entry hides the inherited variable of that name
        // whether it brings a value of its own or only asks for the variable to be left out.
        auto named = [&](const std::string& variable) {
            const std::string name = variable.substr(0, variable.find('='));
            return std::any_of(env.begin(), env.end(), [&](const std::string& own) {
                return own.substr(0, own.find('=')) == name;
            });
        };
        for (const std::string& own : env)
            if (own.find('=') != std::string::npos) environment.push_back(own);
        for (char** variable = environ; *variable; ++variable)
            if (!named(*variable)) environment.emplace_back(*variable);
        std::vector<char*> envp;
        for (auto& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        // posix_spawn returns its error code, and after a failure the process id is not defined,
        // so it is set back to the value that means no child.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent's copy of the write end is closed by now. While it was open, reading would
        // never reach the end, even after the child had gone.
        out_ = ::fdopen(out[0], "r");
    }
    ~Probe() {
        // A child that was not waited for is killed and collected here, so that a test which stops
        // at a failed ASSERT leaves nothing running. If it has already ended, the signal does
        // nothing: its id stays reserved until it is collected.
        if (pid_ > 0) Kill();
        if (out_) std::fclose(out_);
    }
    // Waits for the next line. "(ended)" stands both for the end of the output and for a probe
    // that did not start. A line of more than 4095 bytes comes back in pieces.
    std::string Line() {
        char line[4096];
        if (!out_ || !std::fgets(line, sizeof line, out_)) return "(ended)";
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // Everything it says until it ends, and how it ended.
    std::string Rest() {
        std::string text;
        for (std::string line = Line(); line != "(ended)"; line = Line()) text += line + "\n";
        return text;
    }
    // Returns the raw status, to be taken apart with WIFEXITED and WEXITSTATUS; zero means a
    // normal exit with code 0. Clearing pid_ keeps the destructor from signalling a number that
    // the system may by then have given to another process.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    // SIGKILL cannot be caught, so the probe gets no chance to tidy up, much as in a crash. The
    // child is also collected before this returns, so a test that looks at the files next sees
    // them in their final state.
    void Kill() {
        ::kill(pid_, SIGKILL);
        Wait();
    }

private:
    pid_t pid_ = -1;
    std::FILE* out_ = nullptr;
};

TEST(Saving, KilledMidSaveTheFileHoldsTheOldTextOrTheNewAndNoScratchIsLeft) {
    TempDir dir;
    // Large enough that most kills land in the middle of the save, small enough that a
    // loaded machine's disk gets through thirty of them.
    const std::size_t bytes = 4 << 20;
    const std::string size = std::to_string(bytes);
    auto reference = dir / "reference.txt";
    auto path = dir / "receipt.txt";
    const std::string old_text = "the old receipt\r\n";
    // An undisturbed save comes first. It provides the exact new text to compare with, and the
    // time between "ready" and "saved", from which the moments of the kills are drawn.
    Probe whole({"save", reference, size});
    ASSERT_EQ(whole.Line(), "ready");
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(whole.Line(), "saved");
    const auto duration = std::chrono::steady_clock::now() - started;
    whole.Wait();
    const std::string new_text = Slurp(reference);
    ASSERT_EQ(new_text.size(), bytes);
    // (Texts this large are compared plainly: a report of their differences would take
    // longer than the test.)

    std::mt19937 random(std::random_device{}());
    // The kill falls anywhere between the start and 6/5 of the measured time. If a save took 100
    // ms, that is 0 to 120 ms: about one kill in six comes after the expected end, so the moments
    // around the replacement are covered as well.
    std::uniform_int_distribution<long long> when(
        0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count() * 6 / 5);
    int old_seen = 0, new_seen = 0, left_named = 0;
    for (int round = 0; round < 30; ++round) {
        Spit(path, old_text);
        Probe save({"save", path, size});
        ASSERT_EQ(save.Line(), "ready");
        std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
        save.Kill();
        const std::string now = Slurp(path);
        if (now == old_text) ++old_seen;
        else if (now == new_text) ++new_seen;
        else ADD_FAILURE() << "round " << round << ": the file holds " << now.size() << " bytes of neither text";
        std::vector<std::string> names = Names(dir.path());
        // The receipt and the reference make two names, so a third is a scratch file; it begins
        // with a full stop and therefore sorts to names[0].
        if (names.size() == 3) {
            // Killed between naming the finished scratch file and the replacement: the
            // whole new text, which the next save of the file clears away.
            ++left_named;
            EXPECT_TRUE(Slurp(dir / names[0]) == new_text) << names[0] << " holds part of the new text";
            platform::WriteWholeFile(path, old_text);
            names = Names(dir.path());
        }
        EXPECT_EQ(names, (std::vector<std::string>{"receipt.txt", "reference.txt"})) << "round " << round;
    }
    std::printf("killed mid-save: old text %d, new text %d, a named scratch file %d times\n", old_seen, new_seen,
                left_named);
    EXPECT_GT(old_seen, 0) << "no kill came before the replacement";
    // The scratch file has a name only between two calls at the very end of a save; one
    // left often means it had a name while it was written.
    EXPECT_LE(left_named, 2) << "a scratch file was left " << left_named << " times in 30";
}

constexpr uid_t kVictim = 65534;   // nobody: the user who saves
constexpr uid_t kStranger = 4242;  // another user, who lays links; no account is needed to own one
// A third user, so that the owner of a shared folder is neither the one who saves nor the one who
// lays links. The number also serves as a group that the victim does not belong to.
constexpr uid_t kFolderOwner = 4343;

// A probe's environment as the victim, with a folder of the victim's own for what an
// in-place save keeps there.
std::vector<std::string> AsVictim(const TempDir& dir, const char* extra = nullptr) {
    const auto state = dir / "state";
    // create_directory returns true only when it made the folder, so owner and mode are set on the
    // first call alone. Later calls find the same folder, and with it any copy that a killed save
    // left for the next probe to deal with.
    if (std::filesystem::create_directory(state)) {
        ::chown(state.c_str(), kVictim, kVictim);
        ::chmod(state.c_str(), 0700);
    }
    std::vector<std::string> env = {"VERESK_PROBE_USER=" + std::to_string(kVictim), "XDG_STATE_HOME=" + state.string()};
    if (extra) env.emplace_back(extra);
    return env;
}

// The copies kept of old texts: none once every save has ended or been mended.
std::vector<std::string> CopiesKept(const TempDir& dir) {
    const auto saves = dir / "state" / "veresk-print" / "saves";
    // No folder yet counts as no copies, since it need not exist before a save has kept something
    // there.
    return std::filesystem::exists(saves) ? Names(saves) : std::vector<std::string>{};
}

// Why the saves as other users cannot be tried here, or nothing.
std::string NoOtherUsers(const TempDir& dir) {
    if (::geteuid() != 0) return "needs root, to save as other users";
    // To reach a file a user needs search permission on every folder above it. The test's own
    // folder is not looked at, because the tests open it to others themselves; the check starts at
    // its parent and stops short of the root.
    for (auto up = dir.path().parent_path(); up != up.root_path(); up = up.parent_path()) {
        struct stat folder {};
        if (::stat(up.c_str(), &folder) == 0 && !(folder.st_mode & S_IXOTH))
            return up.string() + " is closed to other users: no ordinary user reaches the file (give TMPDIR o+x)";
    }
    return {};
}

// As above, this leaves the test through a return, so it belongs directly in a test's body.
#define SKIP_WITHOUT_OTHER_USERS(dir) \
    if (const std::string why = NoOtherUsers(dir); !why.empty()) GTEST_SKIP() << why

// A folder that only root may write, with a file in it that everyone may write, and a
// folder of the victim's own for what a save keeps there.
// A folder that only root may write, with a file in it that everyone may write.
struct ClosedFolder {
    // `path` is built from `folder`, which works because members are set up in the order of their
    // declaration. The folder is closed last, once the file is in it.
    explicit ClosedFolder(const TempDir& dir) : folder(dir / "read-only"), path(folder / "receipt.txt") {
        ::chmod(dir.path().c_str(), 0755);
        std::filesystem::create_directory(folder);
        Reset(ReceiptOf(100));
        ::chmod(folder.c_str(), 0555);
    }
    void Reset(const std::string& text) const {
        // Runs as root, which may write even after the folder has been closed. The file keeps its
        // inode, and its mode is set outright because a umask would take the write permission from
        // the others.
        Spit(path, text);
        ::chmod(path.c_str(), 0666);
    }
    std::filesystem::path folder, path;
};

// A new file cannot take the name when the folder is closed to the user, so the file itself has to
// be overwritten. As that is not a single step, a copy of the old text is first put in the user's
// state folder, and it has to be gone again once the save has succeeded or the old text is back.
TEST(Saving, AWritableFileInAFolderWeMayNotWriteIsRewrittenInPlace) {
    TempDir dir;
    SKIP_WITHOUT_OTHER_USERS(dir);
    ClosedFolder closed(dir);
    const auto& path = closed.path;
    struct stat before {}, after {};
    ::stat(path.c_str(), &before);
    Probe save({"save", path, "1000"}, AsVictim(dir));
    EXPECT_EQ(save.Rest(), "ready\nsaved\n");
    ::stat(path.c_str(), &after);
    EXPECT_EQ(std::filesystem::file_size(path), 1000u);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(after.st_uid, before.st_uid) << "and still the owner's";
    EXPECT_EQ(Names(closed.folder), std::vector<std::string>{"receipt.txt"});
    EXPECT_EQ(CopiesKept(dir), std::vector<std::string>{});
    Probe create({"save", closed.folder / "new.txt", "10"}, AsVictim(dir));
    EXPECT_EQ(create.Rest(), "ready\nCannot create file " + platform::PathText(closed.folder / "new.txt") + "\n")
        << "no new file in a folder we may not write";

    // No safe copy of the old text can be kept: the save is refused, the file untouched.
    const std::pair<const char*, std::vector<std::string>> refusals[] = {
        {"no folder of the user's own", {"VERESK_PROBE_USER=" + std::to_string(kVictim), "XDG_STATE_HOME", "HOME=/nonexistent"}},
        {"a file we may write but not read", AsVictim(dir)},
    };
    for (const auto& [what, env] : refusals) {
        closed.Reset(ReceiptOf(100));
        // Mode 0622 leaves the victim, who is neither the owner nor in the group, with write
        // permission alone. Root can still read the file, so the comparison below works.
        if (std::string(what).find("not read") != std::string::npos) ::chmod(path.c_str(), 0622);
        Probe refused({"save", path, "1000"}, env);
        EXPECT_EQ(refused.Rest(), "ready\nCannot create file " + platform::PathText(path) + "\n") << what;
        EXPECT_EQ(Slurp(path), ReceiptOf(100)) << what;
    }

    // A write or a flush that fails is reported, and the old text stays: at once where
    // the copy of the old text failed, with the program's next start where the file
    // failed too.
    const std::string midway = "VERESK_FAULT_AFTER=" + std::to_string(ReceiptOf(100).size() + 2000);
    for (const char* fault : {"VERESK_FAULT_AFTER=0", "VERESK_FAULT_FSYNC=1", midway.c_str()}) {
        closed.Reset(ReceiptOf(100));
        Probe failing({"save", path, "100000"}, AsVictim(dir, fault));
        EXPECT_EQ(failing.Rest(), "ready\nStream write error " + platform::PathText(path) + "\n") << fault;
        if (fault == midway) {
            EXPECT_NE(Slurp(path), ReceiptOf(100)) << "the write failed midway, and so did putting the old text back";
            const std::string runtime = "XDG_RUNTIME_DIR=" + (dir / "state").string();
            // For this fault alone the file is still cut when the probe ends. A mere start of the
            // program has to mend it, without a word and with exit code 0, before the checks that
            // all three faults share.
            Probe start({"start"}, AsVictim(dir, runtime.c_str()));
            EXPECT_EQ(start.Rest(), "");
            EXPECT_EQ(start.Wait(), 0);
        }
        EXPECT_EQ(Slurp(path), ReceiptOf(100)) << fault;
        EXPECT_EQ(Names(closed.folder), std::vector<std::string>{"receipt.txt"}) << fault;
        EXPECT_EQ(CopiesKept(dir), std::vector<std::string>{}) << fault;
    }

    // A full disk is found before the old text is touched.
    SmallDisk disk("size=64k");
    SKIP_UNLESS_MOUNTED(disk);
    ::chmod(disk.path().c_str(), 0755);
    const auto full = disk / "receipt.txt";
    Spit(full, ReceiptOf(10));
    ::chmod(full.c_str(), 0666);
    disk.FillWith("filler");
    ::chmod(disk.path().c_str(), 0555);
    // The victim can neither make files here nor get another block, so 60000 bytes have nowhere to
    // go. The next save writes 100 bytes, which fit in the room that the old ten lines already
    // occupy.
    Probe no_room({"save", full, "60000"}, AsVictim(dir));
    EXPECT_EQ(no_room.Rest(), "ready\nStream write error " + platform::PathText(full) + "\n");
    EXPECT_EQ(Slurp(full), ReceiptOf(10));
    Probe fits({"save", full, "100"}, AsVictim(dir));
    EXPECT_EQ(fits.Rest(), "ready\nsaved\n") << "what fits in the file's own room needs no more";
    EXPECT_EQ(std::filesystem::file_size(full), 100u);
}

// The counterpart of the kill test above for saves that overwrite the file. Here a kill may well
// leave a mixed text for a while; what has to hold is that the next run of the program brings back
// a whole one.
TEST(Saving, KilledMidSaveInPlaceTheFileHoldsTheOldTextOrTheNew) {
    TempDir dir;
    SKIP_WITHOUT_OTHER_USERS(dir);
    ClosedFolder closed(dir);
    const std::size_t bytes = 8 << 20;
    const std::string size = std::to_string(bytes);
    const std::string old_text = ReceiptOf(300000);
    closed.Reset(old_text);
    // A slow disk: long enough in each part of the save that the kills find them all.
    const char* slow = "VERESK_SLOW_WRITES=300";
    // The measured run is slowed like the ones that get killed; otherwise the moments drawn from
    // its duration would all fall near the start of a save.
    Probe whole({"save", closed.path, size}, AsVictim(dir, slow));
    ASSERT_EQ(whole.Line(), "ready");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(whole.Line(), "saved");
    const auto duration = std::chrono::steady_clock::now() - started;
    const std::string new_text = Slurp(closed.path);
    ASSERT_EQ(new_text.size(), bytes);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long long> when(
        0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count() * 6 / 5);
    int old_seen = 0, new_seen = 0, mended = 0;
    for (int round = 0; round < 30; ++round) {
        closed.Reset(old_text);
        Probe save({"save", closed.path, size}, AsVictim(dir, slow));
        ASSERT_EQ(save.Line(), "ready");
        std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
        save.Kill();
        // Looked at before any other probe runs, since the next one repairs the file. This is how
        // the test knows that a kill really cut the text, and not only that the text was whole in
        // the end.
        const bool whole_text = Slurp(closed.path) == old_text || Slurp(closed.path) == new_text;
        // The next load (or save) of the user's puts back what a kill cut.
        Probe load({"load", dir / "missing.txt", "100"}, AsVictim(dir));
        load.Rest();
        const std::string now = Slurp(closed.path);
        if (now == old_text) ++old_seen;
        else if (now == new_text) ++new_seen;
        else ADD_FAILURE() << "round " << round << ": the file holds " << now.size() << " bytes of neither text";
        if (!whole_text) ++mended;
        EXPECT_EQ(CopiesKept(dir), std::vector<std::string>{}) << "round " << round;
        EXPECT_EQ(Names(closed.folder), std::vector<std::string>{"receipt.txt"}) << "round " << round;
    }
    std::printf("killed mid-save in place: old text %d, new text %d, a cut text put back %d times\n", old_seen, new_seen,
                mended);
    EXPECT_GT(old_seen, 0) << "no kill came before the new text was whole";
    // Without one such kill the loop would only have seen whole texts and would say nothing about
    // the repair.
    EXPECT_GT(mended, 0) << "no kill came while the file was being rewritten";
}

TEST(Saving, AWriteOrFlushErrorMidwayLeavesTheOldFile) {
    // The probe is to save 1 MiB. The faults strike after 100000 bytes, at the very first byte,
    // and once all is written but the flush to disk fails; a save that ignored the last would
    // replace a good file by one that may not be on disk.
    for (const char* fault : {"VERESK_FAULT_AFTER=100000", "VERESK_FAULT_AFTER=0", "VERESK_FAULT_FSYNC=1"}) {
        TempDir dir;
        auto path = dir / "receipt.txt";
        Spit(path, "the old receipt\r\n");
        Probe save({"save", path, std::to_string(1 << 20)}, {fault});
        EXPECT_EQ(save.Rest(), "ready\nStream write error " + platform::PathText(path) + "\n") << fault;
        // The output can end a moment before the process does, so the test waits for it to be gone
        // before it looks into the folder.
        save.Wait();
        EXPECT_EQ(Slurp(path), "the old receipt\r\n") << fault;
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"receipt.txt"}) << fault;
    }
}

// ---- Saves as other users, in folders they share ----


// `what` is planted as `owner` would have made it.
void OwnedBy(const std::filesystem::path& what, uid_t owner, gid_t group) {
    // lchown changes a link itself; chown would follow it and change the target. A failed ASSERT
    // returns only from this helper: the test is marked as failed but goes on.
    ASSERT_EQ(::lchown(what.c_str(), owner, group), 0) << what;
}

// A victim's home beside a sticky folder that everyone may write, as /tmp is.
struct SharedFolders {
    explicit SharedFolders(const TempDir& dir) : home(dir / "home"), shared(dir / "shared") {
        ::chmod(dir.path().c_str(), 0755);
        std::filesystem::create_directory(home);
        OwnedBy(home, kVictim, kVictim);
        std::filesystem::create_directory(shared);
        // In a sticky folder, users may add names but may rename or remove only their own, apart
        // from the folder's owner. A stranger can thus lay a link there, and the victim cannot
        // take it away.
        OwnedBy(shared, kFolderOwner, kFolderOwner);
        ::chmod(shared.c_str(), 01777);
        ResetProfile();
    }
    void ResetProfile() {
        // The planted links lead to this file, so its text shows whether a save was lured into the
        // victim's home.
        Spit(home / "profile", "the victim's own\n");
        OwnedBy(home / "profile", kVictim, kVictim);
    }
    std::filesystem::path home, shared;
};

TEST(Saving, ALinkInASharedFolderIsFollowedOnlyWhenItIsOursOrTheFolderOwners) {
    TempDir dir;
    SKIP_WITHOUT_OTHER_USERS(dir);
    SharedFolders folders(dir);
    const auto open_folder = dir / "open";  // everyone may write it, but it is not sticky
    std::filesystem::create_directory(open_folder);
    ::chmod(open_folder.c_str(), 0777);
    struct Case {
        const char* what;
        std::filesystem::path folder;
        uid_t owner;
        const char* leads_to;  // in the victim's home
        bool on_the_way;       // the link is a folder of the path, not its last name
        bool followed;
    };
    // These rows match what Linux itself does when its protection of links in sticky folders is
    // switched on: a link is followed if it belongs to the one who follows it or to the folder's
    // owner. The last row is the contrast: in a folder without the sticky bit the same stranger's
    // link is followed.
    const Case cases[] = {
        {"a stranger's link", folders.shared, kStranger, "profile", false, false},
        {"a stranger's dangling link", folders.shared, kStranger, "made", false, false},
        {"a stranger's link to a folder on the way", folders.shared, kStranger, "", true, false},
        {"the victim's own link", folders.shared, kVictim, "profile", false, true},
        {"the victim's own dangling link", folders.shared, kVictim, "made", false, true},
        {"the folder owner's link", folders.shared, kFolderOwner, "profile", false, true},
        {"the folder owner's link on the way", folders.shared, kFolderOwner, "", true, true},
        {"a stranger's link in a folder that is not sticky", open_folder, kStranger, "profile", false, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        folders.ResetProfile();
        // An earlier row may have made this file; a link to it is dangling only while it does not
        // exist.
        std::filesystem::remove(folders.home / "made");
        const auto link = c.folder / ("receipt" + std::to_string(index++) + ".txt");
        // With an empty leads_to the link points to the home folder itself, and the path to save
        // then goes on through it to "profile".
        std::filesystem::create_symlink(folders.home / c.leads_to, link);
        OwnedBy(link, c.owner, c.owner);
        const auto path = c.on_the_way ? link / "profile" : link;
        Probe save({"save", path, "100"}, AsVictim(dir));
        const std::string said = save.Rest();
        const auto names = Names(folders.home);
        if (c.followed) {
            EXPECT_EQ(said, "ready\nsaved\n") << c.what;
            EXPECT_EQ(std::filesystem::file_size(folders.home / (c.on_the_way ? "profile" : c.leads_to)), 100u) << c.what;
        } else {
            EXPECT_EQ(said, "ready\nCannot create file " + platform::PathText(path) + "\n") << c.what;
            EXPECT_EQ(Slurp(folders.home / "profile"), "the victim's own\n") << c.what;
            EXPECT_EQ(names, std::vector<std::string>{"profile"}) << c.what << ": nothing is written anywhere";
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.what;
    }
    for (const auto& name : Names(folders.shared)) EXPECT_TRUE(name.starts_with("receipt")) << "no scratch file left: " << name;
}

TEST(Saving, ALinkPutInTheWayDuringASaveDoesNotTakeIt) {
    TempDir dir;
    SKIP_WITHOUT_OTHER_USERS(dir);
    SharedFolders folders(dir);
    // The stranger's link is made aside and then put in place in one step, so that it
    // is never for a moment the folder owner's.
    const auto aside = dir / "aside";
    std::filesystem::create_directory(aside);
    // A large text keeps the save going long enough for the link to be laid while it runs.
    const std::string size = std::to_string(24 << 20);
    auto first = folders.shared / "first.txt";
    Probe whole({"save", first, size}, AsVictim(dir));
    ASSERT_EQ(whole.Line(), "ready");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(whole.Line(), "saved");
    const auto duration = std::chrono::steady_clock::now() - started;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long long> when(
        0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
    int planted_rounds = 0;
    for (int round = 0; round < 10; ++round) {
        const auto path = folders.shared / ("new" + std::to_string(round) + ".txt");
        Probe save({"save", path, size}, AsVictim(dir));
        ASSERT_EQ(save.Line(), "ready");
        std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
        std::filesystem::create_symlink(folders.home / "profile", aside / "trap");
        OwnedBy(aside / "trap", kStranger, kStranger);
        // RENAME_NOREPLACE fails if the name is already taken, so the result says who came first.
        // If the link did, the save has to refuse and leave it alone; if the finished file did,
        // the save has already succeeded. A plain rename would overwrite that file and blur the
        // two outcomes.
        const bool planted = ::renameat2(AT_FDCWD, (aside / "trap").c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
        // After a successful rename there is nothing left here, and removing a name that does not
        // exist is no error. After a failed one the link has to go, so that the next round can
        // make it again.
        std::filesystem::remove(aside / "trap");
        const std::string said = save.Rest();
        if (planted) {
            ++planted_rounds;
            // "ready" was read before the link was laid, so only the last line of the output
            // remains.
            EXPECT_EQ(said, "Cannot create file " + platform::PathText(path) + "\n") << "round " << round;
            EXPECT_TRUE(std::filesystem::is_symlink(path)) << "round " << round << ": the link was replaced";
        } else {
            EXPECT_EQ(said, "saved\n") << "round " << round;
        }
        EXPECT_EQ(Slurp(folders.home / "profile"), "the victim's own\n") << "round " << round;
    }
    std::printf("a link put in the way in %d rounds of 10\n", planted_rounds);
    EXPECT_GT(planted_rounds, 0);
}

// The access list and extended attributes as the file system holds them, by name.
std::map<std::string, std::string> Attributes(const std::filesystem::path& path) {
    std::map<std::string, std::string> found;
    char names[4096];
    const ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
    // listxattr returns the names one after another, each ended by a NUL, so the loop moves on by
    // a name's length and one. If the call fails, its size is -1, the loop does not run and the
    // map is empty. On Linux an access list appears here too, as an attribute of its own.
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t got = ::getxattr(path.c_str(), names + at, value, sizeof value);
        found[names + at] = got < 0 ? "(unreadable)" : std::string(value, static_cast<std::size_t>(got));
    }
    return found;
}

// Paths are pasted into the command unquoted, so they must hold no blanks or characters special to
// the shell. Where the tool is not installed the shell returns a non-zero status, and the check
// fails.
void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

TEST(Saving, TheNewFileGivesExactlyTheSameUsersAccess) {
    TempDir dir;
    // The folder's defaults would give a group access that the old files do not give.
    const auto folder = dir / "folder";
    std::filesystem::create_directory(folder);
    // Default entries are copied to every file made in the folder, and so to a save's scratch file
    // as well. A save that failed to remove them would let in a group and a user that the old file
    // kept out.
    Shell("setfacl -d -m g:4444:rwx,u:4545:rwx " + folder.string());
    struct Case {
        const char* what;
        const char* acl;  // given to the old file with setfacl; "" for none
        const char* user_attribute;
    };
    const Case cases[] = {
        {"named users and groups allowed and denied", "u:4242:rw-,g:4343:---,g:4444:r--,m::rw-", "kept"},
        {"no access list", "", nullptr},
        {"an attribute alone", "", "a note"},
    };
    for (const Case& c : cases) {
        const auto path = folder / "receipt.txt";
        Spit(path, "old");
        ::chmod(path.c_str(), 0640);
        // The old file was made in this folder too and inherited the defaults. They are stripped
        // so that it has only the access that the row gives it.
        Shell(std::string("setfacl -b ") + path.string());  // what the folder's defaults gave
        if (*c.acl) Shell(std::string("setfacl -m ") + c.acl + " " + path.string());
        if (c.user_attribute) {
            ASSERT_EQ(::setxattr(path.c_str(), "user.veresk-note", c.user_attribute, std::strlen(c.user_attribute), 0), 0);
        }
        const auto before = Attributes(path);
        struct stat old {}, now {};
        ::stat(path.c_str(), &old);
        platform::WriteWholeFile(path, "new");
        ::stat(path.c_str(), &now);
        EXPECT_EQ(Slurp(path), "new") << c.what;
        EXPECT_NE(now.st_ino, old.st_ino) << c.what << ": replaced";
        EXPECT_EQ(Attributes(path), before) << c.what;
        EXPECT_EQ(now.st_mode, old.st_mode) << c.what;
        // Without this the next row would start with the attributes of the one before, because
        // Spit rewrites an existing file in place.
        std::filesystem::remove(path);
    }
}

// An ordinary user cannot give a new file another owner, a group he is not in, or an attribute
// reserved to root. Replacing the file would lose these, so in such cases the old file is
// rewritten instead, and its unchanged inode proves it.
TEST(Saving, WhatANewFileCannotBeGivenKeepsTheOldFileWhichIsRewritten) {
    TempDir dir;
    SKIP_WITHOUT_OTHER_USERS(dir);
    ::chmod(dir.path().c_str(), 0755);
    const auto own = dir / "own";  // the victim's folder
    std::filesystem::create_directory(own);
    OwnedBy(own, kVictim, kVictim);
    const auto sticky = dir / "sticky";
    std::filesystem::create_directory(sticky);
    ::chmod(sticky.c_str(), 01777);
    struct Case {
        const char* what;
        std::filesystem::path folder;
        uid_t owner;
        gid_t group;
        const char* label;  // an attribute that only root may set
        bool replaced;
    };
    const Case cases[] = {
        {"the victim's own file", own, kVictim, kVictim, nullptr, true},
        {"a group the victim is not in", own, kVictim, kFolderOwner, nullptr, false},
        {"another user's file", own, kStranger, kStranger, nullptr, false},
        {"another user's file in a sticky folder", sticky, kStranger, kStranger, nullptr, false},
        {"a label the victim may not set", own, kVictim, kVictim, "security.veresk-test", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        const auto path = c.folder / ("receipt" + std::to_string(index++) + ".txt");
        Spit(path, ReceiptOf(100));
        OwnedBy(path, c.owner, c.group);
        ::chmod(path.c_str(), 0664);
        if (::geteuid() != c.owner) ::chmod(path.c_str(), 0666);  // the victim may write it
        if (c.label) {
            ASSERT_EQ(::setxattr(path.c_str(), c.label, "x", 1, 0), 0) << c.what;
        }
        const auto attributes = Attributes(path);
        struct stat old {}, now {};
        ::stat(path.c_str(), &old);
        Probe save({"save", path, "1000"}, AsVictim(dir));
        EXPECT_EQ(save.Rest(), "ready\nsaved\n") << c.what;
        ::stat(path.c_str(), &now);
        EXPECT_EQ(std::filesystem::file_size(path), 1000u) << c.what;
        EXPECT_EQ(now.st_ino != old.st_ino, c.replaced) << c.what;
        EXPECT_EQ(now.st_uid, old.st_uid) << c.what;
        EXPECT_EQ(now.st_gid, old.st_gid) << c.what;
        EXPECT_EQ(now.st_mode, old.st_mode) << c.what;
        EXPECT_EQ(Attributes(path), attributes) << c.what;
    }
    // Five rows, of which the one in the sticky folder lies elsewhere: four receipts remain here,
    // and a fifth name would be a scratch file.
    EXPECT_EQ(Names(own).size(), 4u) << "no scratch file left";
}

// A scratch name adds a prefix and a suffix to the file's own, so for names near the limit it
// would no longer fit. Such names still have to be saved, and those that really are too long have
// to be refused with the ordinary message.
TEST(Saving, AnyNameTheFileSystemTakes) {
    TempDir dir;
    const std::string cyrillic = "\xD0\xB6";  // one letter, two bytes
    // NAME_MAX is 255 bytes on Linux, so 127 letters of two bytes each fill 254 of them. One Latin
    // letter more reaches the limit exactly, and shortening such a name by bytes could cut a
    // letter in half.
    std::string longest_cyrillic;
    while (longest_cyrillic.size() + 2 <= NAME_MAX) longest_cyrillic += cyrillic;
    // A path as long as the system takes: folders of the longest names, then a file.
    auto deep = dir.path();
    // PATH_MAX counts the closing NUL, so a path may have PATH_MAX - 1 bytes, and one of those is
    // the '/' before the last name. Suppose 300 bytes are left for that name: the excess is 45, a
    // folder of 44 letters and its '/' use it up, and 255 remain, just what one name may have.
    while (PATH_MAX - 2 - deep.string().size() > NAME_MAX) {
        const std::size_t excess = PATH_MAX - 2 - deep.string().size() - NAME_MAX;  // a folder costs its name and a '/'
        deep /= std::string(std::clamp<std::size_t>(excess - 1, 1, NAME_MAX), 'd');
    }
    std::filesystem::create_directories(deep);
    const auto longest_path = deep / std::string(PATH_MAX - 2 - deep.string().size(), 'p');
    struct Case {
        std::filesystem::path path;
        bool takes;
    };
    const Case cases[] = {
        {dir / std::string(NAME_MAX, 'n'), true},
        {dir / (longest_cyrillic + "x"), true},  // 255 bytes, the last letter Latin
        {dir / longest_cyrillic, true},
        {dir / (std::string(NAME_MAX - 1, 'n') + "\xD0\xB6"), false},  // 256 bytes
        {longest_path, true},
        {longest_path.string() + "p", false},
    };
    for (const Case& c : cases) {
        const std::string shown = std::to_string(c.path.filename().string().size()) + "-byte name, " +
                                  std::to_string(c.path.string().size()) + "-byte path";
        if (c.takes) {
            // The second save meets an existing file, which goes through the replacement and not
            // only through making a new name.
            for (const char* text : {"first", "second"}) {  // made, then replaced
                EXPECT_EQ(MessageOf([&] { platform::WriteWholeFile(c.path, text); }), "(no error)") << shown;
                EXPECT_EQ(platform::ReadWholeFile(c.path), text) << shown;
            }
        } else {
            EXPECT_EQ(MessageOf([&] { platform::WriteWholeFile(c.path, "x"); }), "Cannot create file " + platform::PathText(c.path)) << shown;
        }
    }
    // The three files saved here and the topmost folder of the long path.
    EXPECT_EQ(Names(dir.path()).size(), 4u) << "no scratch file left";
}

std::vector<std::string> Everything(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    // Goes into subfolders and lists them too, so that even an empty configuration folder would be
    // noticed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        found.push_back(std::filesystem::relative(entry.path(), folder));
    std::sort(found.begin(), found.end());
    return found;
}

TEST(NothingLeftBehind, ARunThatOpensSavesAndCancelsWritesOnlyTheSavedFile) {
    for (const bool own_config : {true, false}) {
        TempDir home, config, elsewhere;
        Spit(elsewhere / "loaded.txt", "loaded\r\n");
        Probe session({"session", elsewhere / "loaded.txt", home / "saved.txt"},
                      {"HOME=" + home.path().string(),
                       own_config ? "XDG_CONFIG_HOME=" + config.path().string() : "XDG_CONFIG_HOME"});
        EXPECT_EQ(session.Rest(), "box: " + QString::fromUtf16(u"Файл  сохранен.").toStdString() + "\nlines 1\n");
        EXPECT_EQ(session.Wait(), 0);
        EXPECT_EQ(Everything(home.path()), std::vector<std::string>{"saved.txt"}) << "own configuration folder: " << own_config;
        EXPECT_EQ(Everything(config.path()), std::vector<std::string>{});
        EXPECT_EQ(Everything(elsewhere.path()), std::vector<std::string>{"loaded.txt"});
    }
}

// The limit applies to the text after conversion, not to the size of the file. A huge file may
// load if its text ends early, and one half as large as the memo may be refused because its line
// breaks grow.
TEST(Loading, ReadsNoFurtherThanTheMemoHolds) {
    TempDir dir;
    const std::size_t capacity = platform::kMemoCapacity;
    const std::uintmax_t gib = std::uintmax_t{1} << 30;
    struct Case {
        std::string name, head;
        std::uintmax_t sparse_size;  // 0: the head alone
        std::string expected;        // the text's size, or the error
    };
    const std::string exceeds = "Text exceeds memo capacity";
    // Half the capacity plus one line feeds take two characters each and pass the limit, although
    // the file does not. In the row with "head\n" the text ends where the empty part of the file
    // begins: "head\r\n" makes 6.
    const Case cases[] = {
        {"exactly the capacity", std::string(capacity, 'x'), 0, std::to_string(capacity)},
        {"one byte more", std::string(capacity + 1, 'x'), 0, exceeds},
        {"line feeds that grow into CR LF", std::string(capacity / 2 + 1, '\n'), 0, exceeds},
        {"a NUL before the capacity", "ten bytes!" + std::string(1, '\0') + std::string(capacity + 100, 'x'), 0, "10"},
        {"3 GiB, a line and then nothing", "head\n", 3 * gib, "6"},
        {"3 GiB with more text than fits", std::string(capacity + 1, 'y'), 3 * gib, exceeds},
        {"1 TiB with more text than fits", std::string(capacity + 1, 'z'), 1024 * gib, exceeds},
    };
    for (const Case& c : cases) {
        auto path = dir / "file";
        Spit(path, c.head);
        // Growing a file this way adds no data: the new part reads as NULs and takes next to no
        // room on disk. A file system that cannot hold the size only loses this row.
        if (c.sparse_size && ::truncate(path.c_str(), static_cast<off_t>(c.sparse_size)) != 0) {
            std::printf("%s: skipped, this file system takes no file that large\n", c.name.c_str());
            continue;
        }
        std::string outcome;
        try {
            outcome = std::to_string(platform::ReadTextFile(path).size());
        } catch (const platform::Exception& error) {
            outcome = error.Message();
        }
        EXPECT_EQ(outcome, c.expected) << c.name;
    }
    // Kernel files claim no size: they are read as far as the memo holds. (The page map
    // takes only reads of whole entries, so one past the capacity is an error there.)
    EXPECT_NE(platform::ReadTextFile("/proc/self/status").find("Name:\t"), std::string::npos);
    try {
        platform::ReadTextFile("/proc/self/pagemap");
        ADD_FAILURE() << "/proc/self/pagemap was taken";
    } catch (const platform::Exception& error) {
        EXPECT_EQ(error.Message(), "Stream read error");
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(Loading, UnderAnAddressSpaceLimitTheReadStaysBoundedAndNamesNoInternalError) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
    TempDir dir;
    auto sparse = dir / "sparse";
    Spit(sparse, std::string(platform::kMemoCapacity + 1, 's'));
    ASSERT_EQ(::truncate(sparse.c_str(), off_t{3} << 30), 0);
    auto fits = dir / "fits";
    // Each line feed becomes two characters, so the converted text fills the memo to its last
    // place: the largest that has to load, and one that needs room for both forms.
    Spit(fits, std::string(platform::kMemoCapacity / 2, '\n'));
    // With room for a few times the capacity, the large file is refused for its size.
    for (const auto& path : {sparse}) {
        Probe load({"load", path, "100"});
        EXPECT_EQ(load.Rest(), "Text exceeds memo capacity\n") << path;
    }
    Probe pagemap({"load", "/proc/self/pagemap", "100"});
    EXPECT_EQ(pagemap.Rest(), "Stream read error\n");
    // With less, the text that fits either loads or is refused by name; no internal
    // error and no crash.
    for (const char* headroom : {"1", "8", "20", "30", "40", "100"}) {
        // The last argument is how many MiB the probe may use beyond what it already has. Which
        // step runs out of memory differs with it, so any of the three answers is accepted, but
        // nothing else.
        Probe load({"load", fits, headroom});
        const std::string said = load.Rest();
        EXPECT_TRUE(said == "loaded " + std::to_string(platform::kMemoCapacity) + "\n" ||
                    said == "Text exceeds memo capacity\n" || said == "Stream read error\n")
            << headroom << " MiB: " << said;
        const int status = load.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << headroom << " MiB: status " << status;
    }
    // The same through the window's menu, memory running out in the read, the conversion
    // or the memo's own copy of the text: the box names no exception of the library's.
    auto receipt = dir / "receipt lines";
    std::string lines;
    // Adds whole lines while they fit. This stops 14 bytes short of the capacity, which is the 14
    // taken off in the expected size below; the other file fills the memo exactly.
    for (const std::string line = " 1              =1200.00\r\n"; lines.size() + line.size() <= platform::kMemoCapacity;)
        lines += line;
    Spit(receipt, lines);
    for (const auto& path : {receipt, fits}) {
        for (const char* headroom : {"1", "16", "32", "48", "96", "160"}) {
            Probe open({"open", path, headroom});
            const std::string said = open.Rest();
            const std::string loaded =
                "memo " + std::to_string(platform::kMemoCapacity - (path == receipt ? 14 : 0)) + "\n";
            // 238 is the size of the sample text that the window starts with, so that number after
            // a box means that the failed load left the memo alone.
            EXPECT_TRUE(said == loaded || said == "box: Text exceeds memo capacity.\nmemo 238\n" ||
                        said == "box: Stream read error.\nmemo 238\n")
                << path << ", " << headroom << " MiB: " << said << "(a box leaves the sample text as it was)";
            const int status = open.Wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << headroom << " MiB: status " << status;
        }
    }
}

TEST(Loading, AFileThatAnotherProgramKeepsAppendingToIsReadAsItWas) {
    TempDir dir;
    auto path = dir / "growing.txt";
    Spit(path, "");
    Probe writer({"append", path});
    // Waits until the writer is well under way, so that the load really competes with it.
    ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::file_size(path) > (1u << 20); }));
    const auto before = std::filesystem::file_size(path);
    const std::string text = platform::ReadTextFile(path);
    const auto after = std::filesystem::file_size(path);
    // The file's size just before and just after the load bound what the load may have seen. The
    // writer ends its lines with CR LF already, so conversion does not lengthen them and the sizes
    // can be compared.
    EXPECT_GE(text.size(), before);
    EXPECT_LE(text.size(), after);
    EXPECT_EQ(text.substr(0, 27), "A000000000000000 =0000.00\r\n");
    ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::file_size(path) > platform::kMemoCapacity + 1; }));
    EXPECT_EQ(MessageOf([&] { platform::ReadTextFile(path); }), "Text exceeds memo capacity");
}

// Drives the real file dialog: types a name and confirms it, or cancels.
struct DialogAnswer {
    explicit DialogAnswer(QString name = {}) : typed(std::move(name)) {}
    QString typed;                 // empty: cancel
    QString proposed_file;         // what the dialog proposed when it opened
    QString proposed_filter;
};

void AnswerFileDialog(DialogAnswer& answer) {
    // Has to be set up before the click that opens the dialog, because that click does not return
    // until the dialog is closed.
    test::WhenModal<QFileDialog>([&answer](QFileDialog* dialog) {
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        answer.proposed_file = name ? name->text() : QString();
        answer.proposed_filter = dialog->selectedNameFilter();
        if (answer.typed.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(answer.typed);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own checks still run.
        static_cast<QDialog*>(dialog)->accept();
    });
}

QString Q(const std::filesystem::path& path) { return platform::qt::ToQtPath(path); }

class FilesThroughTheMenu : public WindowTest {
protected:
    // Saves through "Сохранить"; returns the text of the box that followed, if any.
    QString Save(DialogAnswer& answer) {
        QString box_text;
        AnswerFileDialog(answer);
        // A cancelled dialog is followed by no box, so no answer for one is left waiting to catch
        // some later box.
        if (!answer.typed.isEmpty()) {
            test::WhenModal<QMessageBox>([&](QMessageBox* box) {
                box_text = box->text();
                box_caption = box->windowTitle();
                box_icon = box->icon();
                box->button(QMessageBox::Ok)->click();
            });
        }
        // Called directly, without Dispatch, so that an error in a save that ought to work reaches
        // the test as an exception and not as a box.
        form->N3Click();
        return box_text;
    }
    QString Load(DialogAnswer& answer, bool expect_error = false) {
        QString box_text;
        AnswerFileDialog(answer);
        if (expect_error) {
            test::WhenModal<QMessageBox>([&](QMessageBox* box) {
                box_text = box->text();
                box->button(QMessageBox::Ok)->click();
            });
        }
        // Dispatch is what turns an exception from the handler into a message box, and the error
        // cases need that box.
        platform::Application::Instance()->Dispatch([&] { form->N2Click(); });
        return box_text;
    }
    QString SaveWithError(DialogAnswer& answer) {
        QString box_text;
        AnswerFileDialog(answer);
        test::WhenModal<QMessageBox>([&](QMessageBox* box) {
            box_text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        platform::Application::Instance()->Dispatch([&] { form->N3Click(); });
        return box_text;
    }

    TempDir dir;
    QString box_caption;
    // Starts as an icon that the success box does not have, so the check for NoIcon cannot pass
    // unless a box was really seen.
    QMessageBox::Icon box_icon = QMessageBox::Critical;
};

TEST_F(FilesThroughTheMenu, TheSampleSavesTo238BytesUnderACyrillicName) {
    auto path = dir / std::filesystem::path(u8"Образец чека 1.txt");
    DialogAnswer answer{Q(path)};
    EXPECT_EQ(Save(answer), QString::fromUtf16(u"Файл  сохранен."));
    EXPECT_EQ(box_caption, QString::fromUtf16(u"Сообщение"));
    EXPECT_EQ(box_icon, QMessageBox::NoIcon);
    EXPECT_EQ(answer.proposed_file, "*.txt") << "first opening";
    EXPECT_EQ(answer.proposed_filter, QString::fromUtf16(u"Текстовый (*.txt)"));
    std::string bytes = Slurp(path);
    EXPECT_EQ(bytes.size(), 238u);
    EXPECT_EQ(bytes, form->Memo1->Text());
    EXPECT_EQ(bytes.substr(0, 4), "\xCE\xCE\xCE ") << "CP1251 bytes, not UTF-8";
    // Ten bytes are five CR LF pairs: the empty lines at the end of the sample are saved as well.
    EXPECT_EQ(bytes.substr(bytes.size() - 10), "\r\n\r\n\r\n\r\n\r\n");

    // The next save proposes that file; saving onto it replaces it without a question.
    form->Memo1->SetText("x");
    DialogAnswer again{Q(path)};
    Save(again);
    EXPECT_EQ(again.proposed_file, Q(path.filename()));
    EXPECT_EQ(Slurp(path), "x");
}

TEST_F(FilesThroughTheMenu, LoadedAndSavedAgainTheLinesKeepTheirBreaks) {
    struct Case {
        std::string file, saved_again;
        int lines;
    };
    // A closing line break starts no further line, so "one\r\ntwo\r\n" counts 2 and an empty text
    // 0. The 60 letters count as 3 although they hold one break: the memo counts lines as it wraps
    // them, while the saved text gets no break where a line was merely wrapped.
    const Case cases[] = {
        {"one\r\ntwo\r\n", "one\r\ntwo\r\n", 2},
        {"one\ntwo\n", "one\r\ntwo\r\n", 2},
        {"one\rtwo", "one\r\ntwo", 2},
        {"one\r\ntwo\r\n\r\n", "one\r\ntwo\r\n\r\n", 3},
        {"", "", 0},
        {std::string("cut\0here", 8), "cut", 1},
        {"\xEF\xBB\xBF\xD0\x9F", "\xEF\xBB\xBF\xD0\x9F", 1},
        {"\xA0nbsp\xA0 \x98", "\xA0nbsp\xA0 \x98", 1},
        {std::string(60, 'w') + "\r\n", std::string(60, 'w') + "\r\n", 3},
    };
    int index = 0;
    for (const Case& c : cases) {
        auto in = dir / ("in" + std::to_string(index) + ".txt");
        // The name has no extension on purpose, so that the last check can tell whether the dialog
        // added one.
        auto out = dir / ("out" + std::to_string(index++));
        Spit(in, c.file);
        DialogAnswer load{Q(in)};
        Load(load);
        EXPECT_EQ(form->Memo1->LineCount(), c.lines) << c.file;
        DialogAnswer save{Q(out)};
        Save(save);
        EXPECT_EQ(Slurp(out), c.saved_again) << c.file;
        EXPECT_FALSE(std::filesystem::exists(out.string() + ".txt")) << "no extension is added";
    }
}

TEST_F(FilesThroughTheMenu, CancellingChangesNothing) {
    const std::string before = form->Memo1->Text();
    DialogAnswer cancel_save;
    EXPECT_EQ(Save(cancel_save), QString());
    DialogAnswer cancel_load;
    Load(cancel_load);
    EXPECT_EQ(form->Memo1->Text(), before);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    DialogAnswer look;
    Load(look);
    EXPECT_EQ(look.proposed_file, "*.txt") << "the proposal is still the first one";
}

TEST_F(FilesThroughTheMenu, EachDialogRemembersItsOwnFileAndType) {
    auto loaded = dir / "loaded.txt";
    auto saved = dir / "saved.txt";
    Spit(loaded, "loaded");
    DialogAnswer save{Q(saved)};
    Save(save);
    DialogAnswer load{Q(loaded)};
    Load(load);
    // The index counts from 1: 1 is the text type and 2 is any file.
    form->OpenDialog1->FilterIndex = 2;
    DialogAnswer next_save;
    Save(next_save);
    EXPECT_EQ(next_save.proposed_file, "saved.txt") << "loading did not change the save proposal";
    DialogAnswer next_load;
    Load(next_load);
    EXPECT_EQ(next_load.proposed_file, "loaded.txt");
    EXPECT_EQ(next_load.proposed_filter, QString::fromUtf16(u"Любой файл (*.*)"));
}

TEST_F(FilesThroughTheMenu, ErrorsAreReportedAndTheTextStays) {
    const std::string before = form->Memo1->Text();
    auto missing = dir / "typed but missing.txt";
    DialogAnswer load_missing{Q(missing)};
    // The box shows the exception's message with a full stop added, so the expected texts here end
    // in one while those of the direct calls above do not.
    EXPECT_EQ(Load(load_missing, true), "Cannot open file " + Q(missing) + ".");
    EXPECT_EQ(form->Memo1->Text(), before);
    DialogAnswer look;
    Load(look);
    EXPECT_EQ(look.proposed_file, Q(missing.filename())) << "the open dialog proposes the typed path next time";

    // Only regular files: a device or a pipe nobody reads is refused at once, with no
    // success box, both ways.
    auto fifo = dir / "fifo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    QStringList specials = {Q(fifo)};
    for (const auto& device : DevicesIn(dir)) specials << Q(device);
    for (const QString& special : specials) {
        DialogAnswer save_special{special};
        EXPECT_EQ(SaveWithError(save_special), "Cannot create file " + special + ".");
        DialogAnswer load_special{special};
        EXPECT_EQ(Load(load_special, true), "Cannot open file " + special + ".");
        EXPECT_EQ(form->Memo1->Text(), before);
    }
    auto held = dir / "held.txt";
    Spit(held, "kept");
    // The test holds the lock through a descriptor of its own, which stands in for another program
    // that is using the file.
    int holder = ::open(held.c_str(), O_RDWR);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    DialogAnswer held_save{Q(held)};
    EXPECT_EQ(SaveWithError(held_save), "Cannot create file " + Q(held) + ".");
    ::close(holder);
    EXPECT_EQ(Slurp(held), "kept");

    auto huge = dir / "huge.txt";
    Spit(huge, std::string(platform::qt::kMemoCapacity + 1, 'h'));
    DialogAnswer load_huge{Q(huge)};
    EXPECT_EQ(Load(load_huge, true), "Text exceeds memo capacity.");
    EXPECT_EQ(form->Memo1->Text(), before);
}

// Memory that runs out in a handler is reported in the program's own words, whatever asked
// for it; the box never names the library's exception.
TEST_F(FilesThroughTheMenu, MemoryThatRunsOutInAHandlerIsReportedAsTheTextExceedingTheMemo) {
    // The first throws std::bad_alloc, the other two std::length_error, since they ask for more
    // than the container could ever hold. The two types are not derived from one another, so
    // catching only the first would let the library's wording through.
    const std::pair<const char*, std::function<void()>> handlers[] = {
        {"no memory left", [] { throw std::bad_alloc(); }},
        {"more than a string holds", [] { std::string text; text.resize(text.max_size() + 1); }},
        {"more than a list holds", [] { std::vector<int>(std::vector<int>().max_size() + 1); }},
    };
    for (const auto& [what, handler] : handlers) {
        QString box_text;
        test::WhenModal<QMessageBox>([&](QMessageBox* box) {
            box_text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        platform::Application::Instance()->Dispatch(handler);
        EXPECT_EQ(box_text, "Text exceeds memo capacity.") << what;
    }
}

TEST_F(FilesThroughTheMenu, AFullDiskNamesTheFileAndKeepsItsOldText) {
    SmallDisk disk("size=64k");
    SKIP_UNLESS_MOUNTED(disk);
    auto path = disk / "receipt.txt";
    Spit(path, "one\r\ntwo\r\n");
    disk.FillWith("filler");
    form->Memo1->SetText(ReceiptOf(800));
    DialogAnswer save{Q(path)};
    EXPECT_EQ(SaveWithError(save), "Stream write error " + Q(path) + ".");
    EXPECT_EQ(Slurp(path), "one\r\ntwo\r\n");
}

TEST_F(FilesThroughTheMenu, TheDialogsListAFolderByNamesAloneAndAPipeStopsNothing) {
    auto fifo = dir / "nobody writes.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    Spit(dir / "no extension", "plain words");
    // The literal is in two parts because a hex escape takes in every hex digit that follows, and
    // the E of ELF would be one.
    Spit(dir / "program.weird", "\x7f" "ELF\x02\x01\x01");
    Spit(dir / "receipt.txt", "one\r\n");
    std::filesystem::create_directory(dir / "folder");
    for (const bool open : {true, false}) {
        int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The files are written before the watch begins, so what it records comes from the dialog
        // alone.
        ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_OPEN | IN_ACCESS), 0);
        QStringList types;
        bool listed = false;
        test::WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            dialog->setViewMode(QFileDialog::Detail);
            dialog->selectNameFilter(QString::fromUtf16(u"Любой файл (*.*)"));
            dialog->setDirectory(Q(dir.path()));
            auto* model = dialog->findChild<QFileSystemModel*>();
            const QModelIndex folder = model->index(Q(dir.path()));
            // The model fills its list in the background. Of the five names in the folder it
            // should show four, leaving out the pipe, so waiting for five would never end well.
            listed = test::WaitUntil([&] { return model->rowCount(folder) == 4; });
            test::Pump(std::chrono::milliseconds(300));  // icons and types come from a thread of the model's
            auto* list = dialog->findChild<QTreeView*>();
            for (int row = 0; row < model->rowCount(folder); ++row) {
                types << model->index(row, 0, folder).data().toString() + ": " +
                             model->index(row, 2, folder).data().toString();
                // Size, type and date are shown whole.
                for (int column = 1; column <= 3; ++column) {
                    const QString shown = model->index(row, column, folder).data().toString();
                    EXPECT_GE(list->columnWidth(column), list->fontMetrics().horizontalAdvance(shown) + 6)  // with the cell's margins
                        << column << ": " << shown.toStdString();
                }
            }
            dialog->reject();
        });
        if (open) {
            form->N2Click();
        } else {
            form->N3Click();
        }
        EXPECT_TRUE(listed) << types.join(", ").toStdString();
        EXPECT_EQ(types.size(), 4) << "*.* lists the folder and every name; a pipe is no file to list";
        EXPECT_TRUE(types.contains(QString::fromUtf16(u"folder: Папка"))) << types.join(", ").toStdString();
        EXPECT_EQ(FilesOpened(watch), std::vector<std::string>{}) << (open ? "open" : "save") << " dialog: " << types.join(", ").toStdString();
        ::close(watch);
    }
}

// "*.*" means every name, as on Windows: those without a full stop too.
TEST_F(FilesThroughTheMenu, EachTypeListsItsNamesAndAnyFileListsThemAll) {
    const std::vector<std::string> names = {"receipt", "out_lf", "receipt.txt", "notes.dat", ".hidden.txt"};
    for (const std::string& name : names) Spit(dir / name, "x");
    Spit(dir / std::filesystem::path(u8"чек"), "x");
    Spit(dir / std::filesystem::path(u8"чек.txt"), "x");
    const QStringList text_files = {"receipt.txt", QString::fromUtf16(u"чек.txt")};
    // In sorted order, as `listed` is sorted before the comparison. The hidden file is missing
    // from both lists: even the type for any file does not bring it in.
    const QStringList every_file = {"notes.dat", "out_lf", "receipt", "receipt.txt", QString::fromUtf16(u"чек"),
                                    QString::fromUtf16(u"чек.txt")};
    const QString any_file = QString::fromUtf16(u"Любой файл (*.*)");
    struct Case {
        int type;               // chosen before the dialog opens
        bool switched_to_any;   // then "Любой файл" picked in the dialog
        QStringList listed;
    };
    const Case cases[] = {{1, false, text_files}, {2, false, every_file}, {1, true, every_file}};
    for (platform::FileDialog* which : {form->OpenDialog1, form->SaveDialog1}) {
        for (const Case& c : cases) {
            // The file name also decides the folder that the dialog opens in. Both fields are set
            // again in every round because a dialog keeps them from one use to the next.
            which->FileName = dir.path() / "receipt.txt";
            which->FilterIndex = c.type;
            QStringList listed, offered;
            QString shown;
            test::WhenModal<QFileDialog>([&](QFileDialog* dialog) {
                auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
                for (int i = 0; types && i < types->count(); ++i) offered << types->itemText(i);
                if (c.switched_to_any && types) {
                    types->setCurrentIndex(1);
                    // Setting the index from code does not send `activated`, which Qt reserves for
                    // a choice made by the user, and that is the signal that makes the dialog
                    // change its filter.
                    emit types->activated(1);
                }
                shown = dialog->selectedNameFilter();
                auto* model = dialog->findChild<QFileSystemModel*>();
                const QModelIndex folder = model->index(Q(dir.path()));
                // If the count is never reached, the wait gives up and the comparison below
                // reports what was listed. The short pause after it leaves time for names too many
                // to turn up.
                test::WaitUntil([&] { return model->rowCount(folder) == c.listed.size(); });
                test::Pump(std::chrono::milliseconds(50));
                for (int row = 0; row < model->rowCount(folder); ++row) listed << model->index(row, 0, folder).data().toString();
                dialog->reject();
            });
            if (which == form->OpenDialog1) form->N2Click();
            else form->N3Click();
            listed.sort();
            const std::string what = std::string(which == form->OpenDialog1 ? "open" : "save") + " dialog, type " +
                                     std::to_string(c.type) + (c.switched_to_any ? " then any file" : "");
            EXPECT_EQ(listed, c.listed) << what << ": " << listed.join(", ").toStdString();
            EXPECT_EQ(offered, QStringList({QString::fromUtf16(u"Текстовый (*.txt)"), any_file})) << what << ": the types as the program words them";
            EXPECT_EQ(shown, c.type == 2 || c.switched_to_any ? any_file : QString::fromUtf16(u"Текстовый (*.txt)")) << what;
        }
    }
    // The type picked in the dialog is what it proposes the next time.
    form->OpenDialog1->FilterIndex = 1;
    DialogAnswer pick{Q(dir / "receipt")};
    test::WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        types->setCurrentIndex(1);
        emit types->activated(1);
        dialog->selectFile(pick.typed);
        static_cast<QDialog*>(dialog)->accept();
    });
    platform::Application::Instance()->Dispatch([&] { form->N2Click(); });
    EXPECT_EQ(form->Memo1->Text(), "x");
    // The second entry is index 1 in the combo box and type 2 for the program, which counts from
    // 1.
    EXPECT_EQ(form->OpenDialog1->FilterIndex, 2);
}

TEST_F(FilesThroughTheMenu, AnEqualTextLeavesTheMemoUntouched) {
    auto same = dir / "same.txt";
    Spit(same, form->Memo1->Text());
    auto* memo = Widget<platform::qt::MemoView>(form->Memo1);
    // The caret is moved to the end first, so that a load which set the text again and put the
    // caret back at the start would be noticed.
    memo->setCaretPosition(memo->text().size());
    const quint64 revision = memo->revision();
    DialogAnswer load{Q(same)};
    Load(load);
    EXPECT_EQ(memo->revision(), revision);
    EXPECT_EQ(memo->caretPosition(), memo->text().size()) << "the operator's place in the text is kept";
}

#endif

}  // namespace
