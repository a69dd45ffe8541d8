// Exceptions and string helpers the program's modules rely on.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace platform {

// The base of every error the program raises or reports. The message is CP1251 text.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Raised when a text is not a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Decimal text to a 32-bit signed integer. Accepted: leading blanks, an optional "+" or
// "-", then decimal digits, or "$" / "0x" followed by hexadecimal digits; nothing may
// follow. A value outside the 32-bit signed range is an error like any other text:
// EConvertError "'text' is not a valid integer value".
int StrToInt(std::string_view text);

// The application's title from its program file's name: the name up to its first full
// stop, every letter after the first in lower case (CP1251 in and out).
std::string TitleFromFileName(std::string_view file_name);

// The message of any exception as CP1251 text, for reporting.
std::string MessageOf(const std::exception& error);

}  // namespace platform
