// What the program answers on its command line without opening its window: a person
// who asks for the version, or over ssh for the usage, has no display to show one on.
#include <libintl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/posix/messages.h"
#include "platform/qt/qt_backend.h"

namespace platform::qt {
namespace {

constexpr std::string_view kUsage =
    "Usage: veresk-print [--help | --version]\n"
    "Prints free text on the receipt printer of a cash register on a serial port.\n"
    "Without options it opens its window; it takes no file or port on its command line.\n"
    "\n"
    "The port COMn is the entry COMn in ${XDG_CONFIG_HOME:-$HOME/.config}/veresk-print/ports/,\n"
    "else in /etc/veresk-print/ports/, else /dev/ttyS(n-1). \"veresk-emu --check n\" says\n"
    "what the program would do with COMn here.\n"
    "\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "\n"
    "See veresk-print(1).\n";

void Print(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void AnswerCommandLine(int argc, char** argv) {
    if (argc != 2) return;
    const std::string_view option = argv[1];
    if (option == "--help" || option == "-h") {
        platform::posix::UseMessages({"veresk-print", VERESK_INSTALLED_LOCALEDIR, VERESK_BUILD_LOCALEDIR, VERESK_BUILD_PROGRAM_DIR});
        Print(::gettext(kUsage.data()));
    } else if (option == "--version") {
        Print("veresk-print " VERESK_VERSION_TEXT "\n");
    } else {
        return;
    }
    std::exit(0);
}

}  // namespace platform::qt
