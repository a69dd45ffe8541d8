// veresk-emu as the register on one of the guest's lines: it serves its own pty as
// always, and the host passes bytes between that pty and the guest's line, giving the
// register's side the speed and frame the guest set.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

#include "io.h"

namespace vm_host {

class RegisterRun {
public:
    // Starts the register and waits until it serves; throws with its error output if not.
    RegisterRun(const std::string& binary, const std::string& folder, int port, const std::vector<std::string>& options);
    ~RegisterRun();
    RegisterRun(const RegisterRun&) = delete;
    RegisterRun& operator=(const RegisterRun&) = delete;

    // The register's port; -1 once the register let it go (a strict register does, at its
    // first complaint).
    int device() const { return device_.get(); }
    void DeviceGone() { device_ = Fd(); }
    int output() const { return out_.get(); }
    int errors() const { return err_.get(); }
    // Gives the register's port the speed and frame of the guest's line.
    void Mirror(const termios& line);
    // Takes what the register printed so far.
    void Collect();

    struct Result {
        int status = -1;
        std::string output, errors, capture;
    };
    Result Stop();

    std::string toRegister;  // not yet written

private:
    pid_t pid_ = -1;
    Fd out_, err_, device_;
    std::string output_, errors_, capture_;
    termios mirrored_{};
};

}  // namespace vm_host
