// The virtual register for the suites under Wine. It is a Linux program, so the test
// cannot start it itself: scripts/test-windows serves requests through a folder
// (VERESK_REGISTER_CONTROL). The test leaves "request" (start with options, or stop),
// the script answers with "reply" once the register serves COM1 (or has ended), and the
// register's capture and output lie in the same folder. COM1 leads to the register's own
// entry for the port, so every new register (and a hang-up's return) is reached at once.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test {

class VirtualRegister {
public:
    explicit VirtualRegister(std::vector<std::string> options = {}, int port = 1) : port_(port) {
        if (port != 1) throw std::runtime_error("only COM1 is mapped under Wine");
        // The service runs it strict, as on Linux: what it finds wrong with the line ends
        // it and fails the test.
        std::string request = "start\n";
        for (const auto& option : options) request += option + "\n";
        const std::string reply = Ask(request);
        if (reply.rfind("started", 0) != 0) throw std::runtime_error("veresk-emu did not come up: " + reply + Errors());
        running_ = true;
    }
    ~VirtualRegister() {
        try {
            Stop();
        } catch (...) {
        }
    }
    VirtualRegister(const VirtualRegister&) = delete;
    VirtualRegister& operator=(const VirtualRegister&) = delete;

    static bool Available() { return std::getenv("VERESK_REGISTER_CONTROL") != nullptr; }

    std::string Received() const { return Read("capture"); }

    // Ends the register and returns its exit status.
    int Stop() {
        if (!running_) return exit_status_;
        running_ = false;
        const std::string reply = Ask("stop\n");
        exit_status_ = reply.rfind("stopped ", 0) == 0 ? std::atoi(reply.c_str() + 8) : -1;
        output_ = Read("out");
        errors_ = Read("err");
        if (exit_status_ != 0)
            ADD_FAILURE() << "veresk-emu ended with status " << exit_status_ << " (3: it found the line wrong):\n" << errors_;
        return exit_status_;
    }

    const std::string& Output() {
        if (running_) output_ = Read("out");
        return output_;
    }
    const std::string& Errors() {
        if (running_) errors_ = Read("err");
        return errors_;
    }
    int port() const { return port_; }

private:
    static std::string Folder() {
        const char* folder = std::getenv("VERESK_REGISTER_CONTROL");
        if (!folder) throw std::runtime_error("needs the virtual register's service: run scripts/test-windows");
        return folder;
    }
    static std::string Read(const char* name) {
        std::ifstream in(Folder() + "\\" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Leaves a request whole (written, then renamed) and waits for the reply.
    static std::string Ask(const std::string& request) {
        const std::string folder = Folder();
        const std::string partial = folder + "\\request.new", whole = folder + "\\request", reply = folder + "\\reply";
        ::DeleteFileA(reply.c_str());
        {
            std::ofstream out(partial, std::ios::binary);
            out << request;
        }
        if (!::MoveFileExA(partial.c_str(), whole.c_str(), MOVEFILE_REPLACE_EXISTING))
            throw std::runtime_error("cannot leave a request in " + folder);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::GetFileAttributesA(reply.c_str()) == INVALID_FILE_ATTRIBUTES) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no reply from the register's service");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string text = Read("reply");
        ::DeleteFileA(reply.c_str());
        return text;
    }

    int port_;
    bool running_ = false;
    int exit_status_ = -1;
    std::string output_, errors_;
};

}  // namespace test
