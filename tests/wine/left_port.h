// A COM port as another program may leave it: XON/XOFF both ways, NUL stripping, an
// error character for damaged bytes and DSR sensitivity on. Set through the system's own
// calls, before the program opens the port.
#pragma once

#include <windows.h>

namespace wine_test {

// Returns the settings as the driver then holds them (Wine keeps XON/XOFF in the pty's
// own settings and forgets the other three; a real port keeps all five).
inline DCB LeavePortWithByteChangingSettings(const wchar_t* device) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    HANDLE handle = ::CreateFileW(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return dcb;
    if (::GetCommState(handle, &dcb)) {
        dcb.fOutX = dcb.fInX = dcb.fNull = dcb.fErrorChar = dcb.fDsrSensitivity = TRUE;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.ErrorChar = '?';
        ::SetCommState(handle, &dcb);
        ::GetCommState(handle, &dcb);
    }
    ::CloseHandle(handle);
    return dcb;
}

}  // namespace wine_test
