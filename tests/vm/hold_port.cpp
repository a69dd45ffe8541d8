// Holds a port as the program does, as another user: hold_port UID COMn. Says "held" (or
// "refused") on stdout, lets go when its stdin ends, then exits. The user's ports folder
// is XDG_CONFIG_HOME, as the caller set it.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/comm.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hold_port UID COMn\n");
        return 2;
    }
    const auto id = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0 || ::geteuid() != id) {
        std::fprintf(stderr, "hold_port: cannot become %s\n", argv[1]);
        return 1;
    }
    auto port = platform::SerialDevice::Open(std::string("\\\\.\\") + argv[2]);
    std::printf("%s\n", port ? "held" : "refused");
    std::fflush(stdout);
    char sink[64];
    while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
    }
    port.reset();
    return 0;
}
