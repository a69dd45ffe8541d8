// The words of a program's command line (its usage, its messages) in the user's language:
// English as written, Russian where the translations say so.
#pragma once

namespace platform::posix {

struct MessagePlaces {
    const char* domain;          // "veresk-emu", "veresk-print"
    const char* installedDir;    // where the package puts the translations
    const char* buildDir;        // where the build puts them ...
    const char* buildProgramDir; // ... for a program run from there
};

// Takes the language from the environment for messages only: numbers, times and
// everything else stay as the program writes them.
void UseMessages(const MessagePlaces& places);

}  // namespace platform::posix
