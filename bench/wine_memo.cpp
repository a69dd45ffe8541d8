// veresk-bench-memo.exe SHAPE KIB: the Windows build's memo (the system's edit control)
// given one text of a shape, in the real main window; run under Wine by scripts/bench.
// Prints "MEMO seconds-to-painted seconds-to-count rows peak-working-set-MB" on stdout:
// the text set and drawn (SetText, then the window's paint), then its rows counted as a
// print job's start counts them.
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Unit1.h"
#include "platform/sysutils.h"
#include "platform/win32/win32_backend.h"

namespace {

using Clock = std::chrono::steady_clock;

// The same shapes as the Linux measure (bench/shapes.cpp), as text already in the
// memo's form: CR LF breaks.
std::string ShapeText(const std::string& shape, std::size_t size) {
    std::string text;
    text.reserve(size);
    if (shape == "receipt") {
        for (int i = 0; text.size() < size; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "%-7s%3d   =%7d.%02d\r\n", "\xD5\xEB\xE5\xE1", i % 12 + 1, (i * 37) % 10000, i % 100);
            text += line;
        }
    } else if (shape == "noblank") {
        for (std::size_t i = 0; text.size() < size; ++i) text += static_cast<char>(i % 3 ? 0xC0 + i % 64 : 'a' + i % 26);
    } else if (shape == "breaks") {
        while (text.size() < size) text += "\r\n";
    } else {
        while (text.size() < size) {
            std::string line;
            for (std::size_t word = 0; line.size() < 10000; ++word) line += std::string(1 + word % 9, static_cast<char>(0xE0 + word % 32)) + " ";
            line.resize(10000);
            text += line + "\r\n";
        }
    }
    text.resize(size);
    if (!text.empty() && text.back() == '\r') text.back() = 'x';
    return text;
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: veresk-bench-memo SHAPE KIB\n");
        return 2;
    }
    const std::string text = ShapeText(argv[1], static_cast<std::size_t>(std::atoi(argv[2])) * 1024);
    platform::Application application(argc, argv);
    application.Initialize();
    TForm1* form = application.CreateForm<TForm1>();
    application.ShowMainForm();
    application.ProcessMessages();
    HWND memo = platform::win32::HandleOf(*form->Memo1);

    const auto start = Clock::now();
    try {
        form->Memo1->SetText(text);
    } catch (const platform::Exception& error) {
        std::fprintf(stderr, "veresk-bench-memo: %s\n", error.Message().c_str());
        return 1;
    }
    ::UpdateWindow(memo);
    const double painted = Since(start);
    const int rows = form->Memo1->LineCount();
    const double counted = Since(start);
    PROCESS_MEMORY_COUNTERS memory{};
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory);
    std::printf("MEMO %.6f %.6f %d %.1f\n", painted, counted, rows, static_cast<double>(memory.PeakWorkingSetSize) / (1024.0 * 1024.0));
    std::fflush(stdout);
    return 0;
}
