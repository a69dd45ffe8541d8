#include "platform/posix/messages.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <climits>
#include <string>

namespace platform::posix {
namespace {

// The folder the running program was started from.
std::string ProgramDir() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string program(path, static_cast<std::size_t>(n));
    return program.substr(0, program.rfind('/'));
}

}  // namespace

void UseMessages(const MessagePlaces& places) {
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    // A program of the build tree reads the build's translations, an installed one the
    // package's: neither is ever taken from a folder that the environment names.
    bool built = false;
    if (places.buildProgramDir != nullptr) {
        char real[PATH_MAX];
        built = ::realpath(places.buildProgramDir, real) != nullptr && ProgramDir() == real;
    }
    ::bindtextdomain(places.domain, built ? places.buildDir : places.installedDir);
    ::bind_textdomain_codeset(places.domain, "UTF-8");
    ::textdomain(places.domain);
}

}  // namespace platform::posix
