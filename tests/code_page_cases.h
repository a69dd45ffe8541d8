// Characters an operator may bring into the memo, each with the byte that the memo must
// hold for it: what it shows, what a save writes and what a job sends are that byte.
#pragma once

#include <string>
#include <vector>

namespace test {

struct CodePageCase {
    const char* name;
    std::u16string entered;
    std::string kept;    // CP1251
    bool typeable;       // a key can give it (a control character comes by paste alone)
};

inline const std::vector<CodePageCase> kCodePageCases = {
    {"a Cyrillic letter", u"\u0451", "\xB8", true},
    {"the numero sign", u"\u2116", "\xB9", true},
    {"the euro sign", u"\u20AC", "\x88", true},
    {"an em dash", u"\u2014", "\x97", true},
    {"a no-break space", u"\u00A0", "\xA0", true},
    {"U+0098, the character of the unassigned byte 0x98", u"\u0098", "\x98", false},
    {"the ruble sign", u"\u20BD", "?", true},
    {"a Latin letter with an accent", u"\u00E9", "?", true},
    {"a check mark", u"\u2713", "?", true},
    {"a CJK letter", u"\u4E2D", "?", true},
    {"an emoji, outside the BMP", u"\U0001F600", "?", true},
    {"a mathematical letter, outside the BMP", u"\U0001D400", "?", true},
};

}  // namespace test
