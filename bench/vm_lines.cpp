// veresk-bench-vm: the delays a real port adds on its own, measured in the guest of
// scripts/test-vm (scripts/bench vm). The real main window (offscreen) prints a job on
// the kernel's own drivers, the 8250 on QEMU's 16550A (at the receive trigger it booted
// with, and at one byte) and ftdi_sio on QEMU's FTDI adapter, side by side with a blocking
// loop of the same exchanges on the same line and setting; veresk-emu at the host's end
// of the line answers at once. ROW lines on stdout, the rounds on stderr.
//
// Under TCG the milliseconds are not the hardware's; the ratios and the difference the
// trigger makes are the findings.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Unit1.h"
#include "baseline_loop.h"
#include "control_line.h"
#include "support.h"
#include "texts.h"
#include "window_harness.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr int kLines = 200;
constexpr double kGoal = 1.05;
const char kTrigger[] = "/sys/class/tty/ttyS1/rx_trig_bytes";

std::string ReadTrigger() {
    std::ifstream in(kTrigger);
    std::string value;
    std::getline(in, value);
    if (value.empty()) throw std::runtime_error(std::string("cannot read ") + kTrigger);
    return value;
}

void SetTrigger(const std::string& value) {
    std::ofstream out(kTrigger);
    out << value << "\n";
    out.close();
    if (out.fail() || ReadTrigger() != value) throw std::runtime_error(std::string("the driver refused ") + kTrigger + "=" + value);
}

struct Figures {
    double program_ms = 0, loop_ms = 0;  // a line, medians over the rounds
};

// One line and setting: rounds of a whole job by the window against the loop, the same
// lines, the same register.
Figures Measure(RealWindow& window, const vm::LineUnderTest& line, const std::string& setting) {
    TForm1& form = window.form();
    form.ComboBox1->SetText(std::to_string(line.com));
    form.ComboBox1Change();
    const auto bytes = WireBytes(ReceiptLines(kLines));
    vm::host::StartRegister(line.name);
    // Untimed first runs: the memo's layout is made once, pages are touched.
    window.PrintJob(60);
    PrintWithBlockingLoop(line.device, bytes);

    std::vector<double> program_ms, loop_ms, ratios;
    const int rounds = Rounds(5);
    for (int round = 0; round < rounds; ++round) {
        double p = 0, b = 0;
        Alternate(
            round, [&] { p = window.PrintJob(60) / kLines * 1e3; },
            [&] { b = PrintWithBlockingLoop(line.device, bytes) / kLines * 1e3; });
        if (nomer_stroki != kLines) throw std::runtime_error("the job printed " + std::to_string(nomer_stroki) + " lines");
        program_ms.push_back(p);
        loop_ms.push_back(b);
        ratios.push_back(p / b);
        std::fprintf(stderr, "  %s, %s, round %d: program %.2f ms a line, loop %.2f ms, ratio %.3f\n", line.device,
                     setting.c_str(), round + 1, p, b, p / b);
    }
    const vm::RegisterRun run = vm::host::StopRegister(line.name);
    if (run.status != 0 || run.errors.find(" 0 unexpected bytes") == std::string::npos)
        throw std::runtime_error("the register complained about the line:\n" + run.errors);

    const double ratio = Median(ratios);
    Row(std::string("vm: ") + line.device + ", " + setting + ", " + std::to_string(kLines) + " lines",
        Fixed(Median(program_ms), 2) + " ms a line", Fixed(Median(loop_ms), 2) + " ms (blocking loop)", Fixed(ratio, 3),
        "<= " + Fixed(kGoal, 2), ratio <= kGoal);
    return {Median(program_ms), Median(loop_ms)};
}

int Run(int argc, char** argv) {
    // The adapter is COM3 under the run's own folder; the UART is COM2 by the built-in rule.
    const fs::path ports = UseOwnConfigFolder() / "veresk-print" / "ports";
    fs::create_directories(ports);
    const vm::LineUnderTest& uart = vm::Lines().at(0);
    const vm::LineUnderTest& usb = vm::Lines().at(1);
    fs::create_symlink(usb.device, ports / ("COM" + std::to_string(usb.com)));

    RealWindow window(argc, argv);
    window.form().Memo1->SetText(JoinLines(ReceiptLines(kLines)));
    if (window.form().Memo1->LineCount() != kLines) throw std::runtime_error("the memo wrapped a line");

    const std::string booted = ReadTrigger();
    Figures atBoot, atOne;
    try {
        atBoot = Measure(window, uart, "receive trigger " + booted + " as booted");
        SetTrigger("1");
        atOne = Measure(window, uart, "receive trigger 1");
    } catch (...) {
        SetTrigger(booted);
        throw;
    }
    SetTrigger(booted);
    InfoRow("vm: " + std::string(uart.device) + ", the trigger's share a line (" + booted + " bytes against 1)",
            Fixed(atBoot.program_ms - atOne.program_ms, 2) + " ms", Fixed(atBoot.loop_ms - atOne.loop_ms, 2) + " ms (blocking loop)",
            "-");
    Measure(window, usb, "QEMU's FTDI adapter (no latency timer)");
    return 0;
}

}  // namespace
}  // namespace bench

int main(int, char** argv) {
    try {
        int qt_argc = 1;
        return bench::Run(qt_argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "veresk-bench-vm: %s\n", error.what());
        return 1;
    }
}
