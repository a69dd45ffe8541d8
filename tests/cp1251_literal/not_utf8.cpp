// Must not compile: the bytes of a text must be UTF-8 (here a CP1251 "П" already).
#include "platform/cp1251_literal.h"

const char* const kText = "\xCF"_cp1251;
