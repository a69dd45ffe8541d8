// A program of its own for the file suites: the real save and load code in a process
// that a test may kill, limit or give a faulty disk.
//
//   files_probe save PATH BYTES     saves BYTES bytes of receipt lines; "ready" on stdout
//                                   just before the save starts, then its outcome
//   files_probe load PATH HEADROOM  loads PATH with HEADROOM MiB of address space to spare
//   files_probe open PATH HEADROOM  the same through the window's menu; the box's text
//   files_probe append PATH         appends receipt lines to PATH until killed
//   files_probe session LOAD SAVE   the window: opens LOAD, saves SAVE, cancels both
//                                   dialogs once, through the menu
//   files_probe start               the program's start-up alone, then its end
//
// VERESK_PROBE_USER=UID saves or loads as that user (and its own group), for a root that tries
// what an ordinary user meets. VERESK_FAULT_AFTER=N makes the writes of a save fail with an I/O error once N bytes
// went out; VERESK_FAULT_FSYNC=1 makes its flushes fail; VERESK_SLOW_WRITES=MICROSECONDS
// takes its writes 64 KiB at a time with that pause before each, as a slow disk would,
// so that a kill can land in the middle. Every other write goes through.
#include <dlfcn.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "Unit1.h"
#include "platform/files.h"
#include "platform/forms.h"
#include "support.h"

namespace {

std::atomic<long long> fault_budget{-1};
bool fault_fsync = false;
useconds_t slow_writes = 0;

template <class F>
F Real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Numbered lines, so that any cut shows.
std::string ReceiptLines(std::size_t bytes, char mark) {
    std::string text;
    text.reserve(bytes);
    for (std::size_t line = 0; text.size() < bytes; ++line) {
        char row[32];
        std::snprintf(row, sizeof row, "%c%015zu =0000.00\r\n", mark, line);
        text += row;
    }
    text.resize(bytes);
    return text;
}

std::size_t VirtualSize() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// As the user VERESK_PROBE_USER names, if any.
bool BecomeProbeUser() {
    const char* user = std::getenv("VERESK_PROBE_USER");
    if (!user) return true;
    const auto id = static_cast<uid_t>(std::atol(user));
    return ::setgroups(0, nullptr) == 0 && ::setgid(id) == 0 && ::setuid(id) == 0;
}

int Save(const char* path, std::size_t bytes) {
    const std::string text = ReceiptLines(bytes, 'N');
    if (const char* after = std::getenv("VERESK_FAULT_AFTER")) fault_budget = std::atoll(after);
    fault_fsync = std::getenv("VERESK_FAULT_FSYNC") != nullptr;
    if (const char* pause = std::getenv("VERESK_SLOW_WRITES")) slow_writes = static_cast<useconds_t>(std::atol(pause));
    if (!BecomeProbeUser()) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    try {
        platform::WriteWholeFile(path, text);
        std::printf("saved\n");
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
    }
    return 0;
}

int Load(const char* path, std::size_t headroom) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = VirtualSize() + headroom;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    if (!BecomeProbeUser()) return 3;
    try {
        std::printf("loaded %zu\n", platform::ReadTextFile(path).size());
    } catch (const platform::Exception& error) {
        std::printf("%s\n", error.what());
    } catch (const std::exception& error) {
        std::printf("escaped: %s\n", error.what());
    }
    return 0;
}

int Append(const char* path) {
    std::FILE* file = std::fopen(path, "ab");
    if (!file) return 2;
    const std::string chunk = ReceiptLines(64 * 1024, 'A');
    for (;;) {
        std::fwrite(chunk.data(), 1, chunk.size(), file);
        std::fflush(file);
        ::usleep(1000);
    }
}

// Answers the next file dialog with `name`, or cancels it when `name` is empty, and the
// box that follows when one is due.
void Answer(const QString& name, bool box_due = false) {
    test::WhenModal<QFileDialog>([name](QFileDialog* dialog) {
        if (name.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(name);
        static_cast<QDialog*>(dialog)->accept();
    });
    if (box_due)
        test::WhenModal<QMessageBox>([](QMessageBox* box) {
            std::printf("box: %s\n", box->text().toUtf8().constData());
            box->button(QMessageBox::Ok)->click();
        });
}

// The program's own start-up, then `run` with the main window shown.
int WithWindow(int argc, char** argv, const std::function<int(platform::Application&)>& run) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::Application Application(argc, argv);
    Application.Initialize();
    Application.CreateForm<TForm1>();
    Application.ShowMainForm();
    return run(Application);
}

int OpenLimited(platform::Application& Application, char** argv) {
    // The dialog and the box once first, so that what they need is there before the limit.
    Answer({});
    Application.Dispatch([] { Form1->N2Click(); });
    test::WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    platform::MessageDlg("warm", platform::MsgDlgType::Error);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = VirtualSize() + (std::stoull(argv[3]) << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    Answer(QString::fromLocal8Bit(argv[2]));
    test::WhenModal<QMessageBox>([](QMessageBox* box) {
        std::printf("box: %s\n", box->text().toUtf8().constData());
        box->button(QMessageBox::Ok)->click();
    });
    Application.Dispatch([] { Form1->N2Click(); });
    std::printf("memo %zu\n", Form1->Memo1->Text().size());
    return 0;
}

int Session(platform::Application& Application, char** argv) {
    Answer(QString::fromLocal8Bit(argv[2]));
    Application.Dispatch([] { Form1->N2Click(); });
    Answer(QString::fromLocal8Bit(argv[3]), true);
    Application.Dispatch([] { Form1->N3Click(); });
    Answer({});
    Application.Dispatch([] { Form1->N2Click(); });
    Answer({});
    Application.Dispatch([] { Form1->N3Click(); });
    std::printf("lines %d\n", Form1->Memo1->LineCount());
    Form1->Close();
    Application.ProcessMessages();
    return 0;
}

}  // namespace

// The faulty disk: only the writes and flushes made after the save began.
extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (slow_writes > 0) {
        size = std::min<std::size_t>(size, 64 << 10);
        ::usleep(slow_writes);
    }
    if (fault_budget >= 0) {
        if (fault_budget == 0) {
            errno = EIO;
            return -1;
        }
        size = std::min<std::size_t>(size, static_cast<std::size_t>(fault_budget.load()));
        ssize_t put = real(fd, data, size, offset);
        if (put > 0) fault_budget -= put;
        return put;
    }
    return real(fd, data, size, offset);
}

extern "C" int fsync(int fd) {
    static auto real = Real<int (*)(int)>("fsync");
    if (fault_fsync) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

int main(int argc, char** argv) {
    ::alarm(120);  // a probe that hangs ends, and the test sees it
    if (argc >= 4 && std::strcmp(argv[1], "save") == 0) return Save(argv[2], std::stoull(argv[3]));
    if (argc >= 4 && std::strcmp(argv[1], "load") == 0) return Load(argv[2], std::stoull(argv[3]) << 20);
    if (argc >= 3 && std::strcmp(argv[1], "append") == 0) return Append(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "start") == 0) {
        if (!BecomeProbeUser()) return 3;
        return WithWindow(argc, argv, [](auto&) { return 0; });
    }
    if (argc >= 4 && std::strcmp(argv[1], "session") == 0) return WithWindow(argc, argv, [&](auto& app) { return Session(app, argv); });
    if (argc >= 4 && std::strcmp(argv[1], "open") == 0) return WithWindow(argc, argv, [&](auto& app) { return OpenLimited(app, argv); });
    return 64;
}
