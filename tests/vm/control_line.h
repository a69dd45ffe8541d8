// The guest's side of the host's end of its serial lines (tests/vm/host): bytes the host
// sends or takes on a line, the speed and frame the host sees there, and veresk-emu as
// the register. Requests go over a line of their own, never over the line under test.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vm {

// A serial line of the guest and the COM name the program finds it under.
struct LineUnderTest {
    const char* name;    // the host's name for it
    const char* device;  // the guest's device
    int com;             // COMn; 0 for a name of its own under the ports folder
    bool builtInName;    // COMn is the device by the built-in rule, with no entry
};

const std::vector<LineUnderTest>& Lines();

inline void PrintTo(const LineUnderTest& line, std::ostream* os) { *os << line.device; }

struct RegisterRun {
    int status = -1;
    std::string printed;  // its standard output, the printout
    std::string errors;   // its standard error
    std::string received; // every byte it received
};

namespace host {
void Flush(const std::string& line);
void Send(const std::string& line, const std::string& bytes);
// What came from the guest: `size` bytes, or fewer if nothing more came for `ms`.
std::string Take(const std::string& line, std::size_t size, int ms);
// Speed and frame as the host side sees them, "4800 8N1".
std::string Frame(const std::string& line);
void StartRegister(const std::string& line, const std::vector<std::string>& options = {});
RegisterRun StopRegister(const std::string& line);
}  // namespace host

}  // namespace vm
