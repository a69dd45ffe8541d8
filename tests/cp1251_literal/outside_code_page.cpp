// Must not compile: "✓" has no byte in the code page.
#include "platform/cp1251_literal.h"

const char* const kText = "Текст напечатан ✓"_cp1251;
