// veresk-bench-memo.exe SHAPE KIB: the Windows build's memo (the system's edit control)
// given one text of a shape, in the real main window; run under Wine by scripts/bench.
// Prints "MEMO seconds-to-painted seconds-to-count rows peak-working-set-MB" on stdout:
// the text set and drawn (SetText, then the window's paint), then its rows counted as a
// print job's start counts them. The shapes are those of bench/shapes.cpp.
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Unit1.h"
#include "texts.h"
#include "platform/sysutils.h"
#include "platform/text_lines.h"
#include "platform/win32/win32_backend.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: veresk-bench-memo SHAPE KIB\n");
        return 2;
    }
    // The file's bytes as the open command makes them the memo's text.
    const std::string text =
        platform::TextFromFileBytes(bench::ShapeFileBytes(argv[1], static_cast<std::size_t>(std::atoi(argv[2])) * 1024));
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
