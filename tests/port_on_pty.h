// A real pseudo-terminal that the program finds as COMn.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "serial/pty.h"

namespace test {

class PortOnPty {
public:
    explicit PortOnPty(int number) : number_(number) {
        std::string ports = std::string(std::getenv("XDG_CONFIG_HOME")) + "/veresk-print/ports";
        serial_test::MakeDirs(ports);
        entry_ = ports + "/COM" + std::to_string(number);
        std::filesystem::remove(entry_);
        serial_test::MakeSymlink(pty.slavePath(), entry_);
    }
    ~PortOnPty() { std::filesystem::remove(entry_); }
    PortOnPty(const PortOnPty&) = delete;
    PortOnPty& operator=(const PortOnPty&) = delete;
    std::string Name() const { return "\\\\.\\COM" + std::to_string(number_); }

    serial_test::Pty pty;

private:
    int number_;
    std::string entry_;
};

}  // namespace test
