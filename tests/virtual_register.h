// The virtual register as a real process on a real pseudo-terminal, serving COMn by the
// same rule the program uses to find its ports.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace test {

class VirtualRegister {
public:
    // Starts veresk-emu for COM `port` with extra options and waits until it serves. It runs
    // strict: what it finds wrong with the line (settings other than 4800 8N1 raw, bytes
    // out of protocol or before their reply) ends it at once and fails the test. A test
    // whose register makes the program run ahead on purpose passes "--allow-early".
    explicit VirtualRegister(std::vector<std::string> options = {}, int port = 1) : port_(port) {
        capture_ = std::filesystem::temp_directory_path() /
                   ("veresk-capture-" + std::to_string(::getpid()) + "-" + std::to_string(Counter()++));
        std::vector<std::string> args = {VERESK_EMU_BINARY, "--port", std::to_string(port), "--capture", capture_.string()};
        args.push_back("--strict");
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // The tests match the register's English words, whatever language their shell speaks.
        std::vector<char*> envp;
        for (char** variable = environ; *variable; ++variable) {
            const std::string_view name(*variable, std::strcspn(*variable, "="));
            if (name != "LANG" && name != "LANGUAGE" && name != "LC_ALL" && name != "LC_MESSAGES") envp.push_back(*variable);
        }
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (!WaitForError("-> /dev/")) throw std::runtime_error("veresk-emu did not come up: " + stderr_text_);
    }

    ~VirtualRegister() {
        Stop();
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
        std::error_code ignored;
        std::filesystem::remove(capture_, ignored);
    }

    VirtualRegister(const VirtualRegister&) = delete;
    VirtualRegister& operator=(const VirtualRegister&) = delete;

    // Every byte the register received so far.
    std::string Received() const {
        std::ifstream in(capture_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Ends the emulator (SIGTERM) and collects what it printed; returns its exit status.
    // A register that did not end cleanly fails the test here.
    int Stop() {
        if (pid_ <= 0) return exit_status_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            Drain(20);
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
        }
        Drain(0);
        pid_ = -1;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (exit_status_ != 0)
            ADD_FAILURE() << "veresk-emu ended with status " << exit_status_ << " (3: it found the line wrong):\n"
                          << stderr_text_;
        return exit_status_;
    }

    // Leaves the register's line with the settings `change` makes of them, as another
    // program or the kernel at boot may leave a port before ours opens it.
    void LeaveLine(const std::function<termios(termios)>& change) const {
        const int fd = OpenLine();
        termios t{};
        const bool done = ::tcgetattr(fd, &t) == 0 && ::tcsetattr(fd, TCSANOW, &(t = change(t))) == 0;
        ::close(fd);
        if (!done) throw std::runtime_error("cannot set the line of COM" + std::to_string(port_));
    }

    // Bytes the register sent that wait on the line for whoever opens the port next.
    int WaitingOnLine() const {
        const int fd = OpenLine();
        int queued = 0;
        const bool done = ::ioctl(fd, FIONREAD, &queued) == 0;
        ::close(fd);
        if (!done) throw std::runtime_error("cannot look at the line of COM" + std::to_string(port_));
        return queued;
    }

    const std::string& Output() {
        Drain(0);
        return stdout_text_;
    }
    const std::string& Errors() {
        Drain(0);
        return stderr_text_;
    }
    int port() const { return port_; }

private:
    // The program's side of the line, as the program finds it.
    int OpenLine() const {
        const std::string entry = std::string(std::getenv("XDG_CONFIG_HOME")) + "/veresk-print/ports/COM" +
                                  std::to_string(port_);
        const int fd = ::open(entry.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + entry);
        return fd;
    }

    static int& Counter() {
        static int value = 0;
        return value;
    }

    bool WaitForError(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (stderr_text_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!Drain(50) && ::waitpid(pid_, nullptr, WNOHANG) != 0) return false;
        }
        return true;
    }

    // Reads what is there; false once both pipes are at their end.
    bool Drain(int wait_ms) {
        bool open = false;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (::poll(fds, 2, wait_ms) < 0) return true;
        std::string* texts[2] = {&stdout_text_, &stderr_text_};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0) continue;
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                char chunk[4096];
                ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
                if (got > 0) texts[i]->append(chunk, static_cast<std::size_t>(got));
                if (got > 0 || !(fds[i].revents & POLLHUP)) open = true;
            } else {
                open = true;
            }
        }
        return open;
    }

    int port_;
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    int exit_status_ = -1;
    std::filesystem::path capture_;
    std::string stdout_text_, stderr_text_;
};

}  // namespace test
