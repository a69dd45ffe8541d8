// veresk-bench MEASURE [--cpu N]: one measure of scripts/bench, the real main window
// (offscreen) against the real virtual register on a real pty, side by side with its
// baseline in the same run. Prints ROW lines for the table on stdout, details on stderr.
//
//   host      time per line of a print job, against a blocking three-exchange loop
//   wire      lines a second with wire time at 4800 baud, against the wire's limit
//   rest      CPU time and receive-thread wake-ups while a reply does not come, and idle
//   scale     time per line of 100,000 lines against 1,000 lines
//   load      a 10 MB file loaded and its job started, against a bare QPlainTextEdit
//   startup   first frame and resident memory, against a minimal Qt Widgets program
//   shapes    texts of every shape up to the capacity, against receipt lines of the same size
#include <QAbstractScrollArea>
#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Unit1.h"
#include "baseline_loop.h"
#include "platform/qt/qt_backend.h"
#include "shapes.h"
#include "startup.h"
#include "support.h"
#include "window_harness.h"

namespace bench {
namespace {

// --only program|baseline: one side alone, for a profiler to look at (no table row).
std::string only_side;

// The wire's limit: 29 bytes a line (1 + 1 + 24 out, 3 replies) of 10 bit times each.
constexpr double kBaud = 4800;
constexpr double kWireLinesPerSecond = kBaud / (10.0 * 29.0);

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void ExpectClean(Emulator& emulator) {
    const std::string said = emulator.Stop();
    if (!emulator.Clean(said)) throw std::runtime_error("the register complained about the line:\n" + said);
    const auto last = said.rfind("veresk-emu:");
    std::string summary = said.substr(last == std::string::npos ? 0 : last + 12);
    while (!summary.empty() && summary.back() == '\n') summary.pop_back();
    Say("  register: %s", summary.c_str());
}

// 1. Host cost per line: the register answers at once, so all the time is the hosts'.
int MeasureHost(RealWindow& window, int cpu) {
    const int count = 3000;
    const auto lines = ReceiptLines(count);
    const auto bytes = WireBytes(lines);
    TForm1& form = window.form();
    form.Memo1->SetText(JoinLines(lines));
    if (form.Memo1->LineCount() != count) throw std::runtime_error("the memo wrapped a line");
    std::vector<int> previous;
    if (cpu >= 0) previous = PinTo(cpu);
    Emulator emulator;
    // Untimed first runs: the memo's layout is made once, pages are touched.
    window.PrintJob();
    PrintWithBlockingLoop(emulator.Device(), bytes);

    std::vector<double> ratios, program_us, baseline_us;
    const int rounds = Rounds(9);
    for (int round = 0; round < rounds; ++round) {
        double p = 0, b = 0, p_cpu = 0, b_cpu = 0;
        if (only_side == "program") {
            window.PrintJob();
            continue;
        }
        if (only_side == "baseline") {
            PrintWithBlockingLoop(emulator.Device(), bytes);
            continue;
        }
        Alternate(
            round,
            [&] {
                const double cpu = ProcessCpuSeconds();
                p = window.PrintJob() / count * 1e6;
                p_cpu = (ProcessCpuSeconds() - cpu) / count * 1e6;
            },
            [&] {
                const double cpu = ProcessCpuSeconds();
                b = PrintWithBlockingLoop(emulator.Device(), bytes) / count * 1e6;
                b_cpu = (ProcessCpuSeconds() - cpu) / count * 1e6;
            });
        if (nomer_stroki != count) throw std::runtime_error("the job printed " + std::to_string(nomer_stroki) + " lines");
        program_us.push_back(p);
        baseline_us.push_back(b);
        ratios.push_back(p / b);
        Say("  host round %d: program %.1f us/line (CPU %.1f), loop %.1f us/line (CPU %.1f), ratio %.3f", round + 1, p,
            p_cpu, b, b_cpu, p / b);
    }
    ExpectClean(emulator);
    if (cpu >= 0) Unpin(previous);
    if (!only_side.empty()) return 0;
    const double ratio = Median(ratios);
    const std::string where = cpu >= 0 ? ", both on CPU " + std::to_string(cpu) : "";
    Row("host cost per line (" + std::to_string(count) + " lines, no delay" + where + ")", Fixed(Median(program_us), 1) + " us",
        Fixed(Median(baseline_us), 1) + " us (blocking loop)", Fixed(ratio, 3), "<= 1.5", ratio <= 1.5);
    return 0;
}

// 2. Wire-limited rate: wire time at 4800 baud, optionally both processes on one CPU.
int MeasureWire(RealWindow& window, int cpu) {
    const int count = 100;
    const auto lines = ReceiptLines(count);
    const auto bytes = WireBytes(lines);
    TForm1& form = window.form();
    form.Memo1->SetText(JoinLines(lines));
    std::vector<int> previous;
    if (cpu >= 0) previous = PinTo(cpu);  // the register started below and every job's receive thread inherit it
    Emulator emulator({"--wire", "--baud", "4800"});
    window.PrintJob();
    PrintWithBlockingLoop(emulator.Device(), WireBytes(ReceiptLines(5)));

    std::vector<double> ratios, program_rate, loop_rate, loop_ratios;
    const int rounds = Rounds(5);
    for (int round = 0; round < rounds; ++round) {
        double p = 0, b = 0;
        Alternate(round, [&] { p = count / window.PrintJob(); },
                  [&] { b = count / PrintWithBlockingLoop(emulator.Device(), bytes); });
        program_rate.push_back(p);
        loop_rate.push_back(b);
        ratios.push_back(p / kWireLinesPerSecond);
        loop_ratios.push_back(b / kWireLinesPerSecond);
        Say("  wire round %d: program %.4f lines/s (%.4f of the wire), blocking loop %.4f lines/s (%.4f)", round + 1, p,
            p / kWireLinesPerSecond, b, b / kWireLinesPerSecond);
    }
    ExpectClean(emulator);
    if (cpu >= 0) Unpin(previous);
    const double ratio = Median(ratios);
    const std::string figure = Fixed(Median(program_rate), 3) + " lines/s";
    const std::string limit = Fixed(kWireLinesPerSecond, 3) + " lines/s (the wire)";
    const std::string loop = Fixed(Median(loop_rate), 3) + " lines/s";
    if (cpu >= 0) {
        // Pinned, the register keeps its wire time closely enough to tell the program's
        // share: this is the measure with the goal.
        Row("wire rate at 4800 baud (" + std::to_string(count) + " lines, both on CPU " + std::to_string(cpu) + ")", figure,
            limit, Fixed(ratio, 4), ">= 0.995", ratio >= 0.995);
        InfoRow("  blocking loop, same wire and CPU", loop, limit, Fixed(Median(loop_ratios), 4));
    } else {
        InfoRow("wire rate at 4800 baud (" + std::to_string(count) + " lines, unpinned)", figure, limit, Fixed(ratio, 4));
        InfoRow("  blocking loop, same wire, unpinned", loop, limit, Fixed(Median(loop_ratios), 4));
    }
    return 0;
}

// The baseline of rest: the minimal window as its own idle process, CPU over `seconds`.
double MinimalWindowIdleCpu(double seconds) {
    ChildProcess child(VERESK_WINDOW_BINARY, {{"QT_QPA_PLATFORM", "offscreen"}});
    child.Drain(1.0);  // started and shown
    const double before = child.CpuSeconds();
    child.Drain(seconds);
    return child.CpuSeconds() - before;
}

// 3. Cost at rest: a job waiting for a reply that does not come, then no port at all.
int MeasureRest(RealWindow& window) {
    const double window_seconds = 2.0;
    TForm1& form = window.form();
    Emulator emulator({"--silent-from", "1"});
    const auto before = Threads();
    platform::Application::Instance()->Dispatch([&] { form.Button3Click(); });
    std::vector<pid_t> started;
    for (pid_t tid : Threads())
        if (!before.count(tid)) started.push_back(tid);
    if (started.size() != 1 || !form.port || !flag_font)
        throw std::runtime_error("expected one new thread and a waiting job, got " + std::to_string(started.size()));
    const pid_t receiver = started.front();
    Pump(0.05);  // the thread reaches its wait; the command byte is out

    const ThreadCounters thread_before = ReadThread(receiver);
    const double cpu_before = ProcessCpuSeconds();
    Pump(window_seconds);
    const double waiting_cpu = ProcessCpuSeconds() - cpu_before;
    const ThreadCounters thread_after = ReadThread(receiver);
    if (!form.port || !flag_font) throw std::runtime_error("the job ended before the end of the window");
    const long wake_ups = thread_after.WakeUps() - thread_before.WakeUps();
    Say("  rest: receive thread %d: %ld voluntary + %ld involuntary switches, %.3f ms on a CPU over %.1f s", receiver,
        thread_after.voluntary - thread_before.voluntary, thread_after.involuntary - thread_before.involuntary,
        (thread_after.cpu - thread_before.cpu) * 1e3, window_seconds);

    // The real timer ends the job on its third tick; the receive thread must go with it.
    Pump(1.5);
    if (form.Edit2->Text() != "Нет ответа от KKM.") throw std::runtime_error("the silent job did not time out");
    Pump(0.1);
    const bool receiver_gone = !ReadThread(receiver).alive;
    const auto after = Threads();
    long left_over = 0;
    for (pid_t tid : after)
        if (!before.count(tid)) ++left_over;
    const double idle_before = ProcessCpuSeconds();
    Pump(window_seconds);
    const double idle_cpu = ProcessCpuSeconds() - idle_before;
    ExpectClean(emulator);

    std::vector<double> baseline;
    for (int i = 0; i < 3; ++i) baseline.push_back(MinimalWindowIdleCpu(window_seconds));
    const double baseline_cpu = Median(baseline);
    Say("  rest: CPU waiting %.3f ms, idle %.3f ms, minimal window idle %.3f ms (over %.1f s each)", waiting_cpu * 1e3,
        idle_cpu * 1e3, baseline_cpu * 1e3, window_seconds);

    // "Near zero": at most a thousandth of one core, 1 ms of CPU a second.
    const double near_zero = 1e-3 * window_seconds;
    auto ratio_text = [&](double cpu) { return baseline_cpu > 0 ? Fixed(cpu / baseline_cpu, 2) : std::string("-"); };
    Row("rest: receive-thread wake-ups, job waiting 2 s for a reply", std::to_string(wake_ups), "-", "-", "0", wake_ups == 0);
    Row("rest: CPU, job waiting 2 s for a reply", Fixed(waiting_cpu * 1e3, 2) + " ms",
        Fixed(baseline_cpu * 1e3, 2) + " ms (minimal window idle)", ratio_text(waiting_cpu), "<= 2 ms (1 ms/s)",
        waiting_cpu <= near_zero);
    Row("rest: CPU, idle with no port, 2 s", Fixed(idle_cpu * 1e3, 2) + " ms",
        Fixed(baseline_cpu * 1e3, 2) + " ms (minimal window idle)", ratio_text(idle_cpu), "<= 2 ms (1 ms/s)",
        idle_cpu <= near_zero);
    // The receive thread was not there before the job, so left_over counts it if it stayed.
    Row("rest: receive threads alive with no port", std::to_string(left_over), "-", "-", "0", receiver_gone && left_over == 0);
    return 0;
}

// 4a. Scale: the same job over 100 times the lines, job start (the line count) included.
int MeasureScale(RealWindow& window) {
    const int small = 1000, large = 100000;
    const std::string small_text = JoinLines(ReceiptLines(small));
    const std::string large_text = JoinLines(ReceiptLines(large));
    TForm1& form = window.form();
    Emulator emulator;
    auto per_line = [&](const std::string& text, int count) {
        form.Memo1->SetText(text);  // a new text: its layout is made again by the job's line count
        Pump(0.05);
        const double seconds = window.PrintJob(1800);
        if (vsego_strok != count || nomer_stroki != count) throw std::runtime_error("the job did not print every line");
        return seconds / count;
    };
    per_line(small_text, small);

    std::vector<double> ratios, small_us, large_us;
    const int rounds = Rounds(3);
    for (int round = 0; round < rounds; ++round) {
        double l = 0, s = 0;
        Alternate(round, [&] { l = per_line(large_text, large) * 1e6; }, [&] { s = per_line(small_text, small) * 1e6; });
        small_us.push_back(s);
        large_us.push_back(l);
        ratios.push_back(l / s);
        Say("  scale round %d: %d lines %.1f us/line, %d lines %.1f us/line, ratio %.3f", round + 1, large, l, small, s, l / s);
    }
    form.Memo1->SetText("");
    ExpectClean(emulator);
    const double ratio = Median(ratios);
    Row("scale: time per line, 100,000 lines vs 1,000", Fixed(Median(large_us), 1) + " us",
        Fixed(Median(small_us), 1) + " us (1,000 lines)", Fixed(ratio, 3), "<= 1.1", ratio <= 1.1);
    return 0;
}

// The baseline of 4b: a bare QPlainTextEdit of the memo's size and font, given the text
// and laid out in full; returns its seconds and counts its rows.
double BarePlainTextEdit(QPlainTextEdit& edit, const QString& text, int& rows) {
    const auto start = Clock::now();
    edit.setPlainText(text);
    QTextDocument* document = edit.document();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    rows = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        layout->blockBoundingRect(block);
        rows += std::max(1, block.layout()->lineCount());
    }
    const double seconds = SecondsSince(start);
    if (document->lastBlock().length() <= 1) rows -= 1;
    return seconds;
}

// 4b. A 10 MB file through the real load path and the start of its job.
int MeasureLoad(RealWindow& window, const std::filesystem::path& folder) {
    const std::size_t target = 10u * 1024 * 1024;
    std::vector<std::string> lines;
    std::string bytes;
    for (int block = 1; bytes.size() < target; ++block) {
        for (const auto& line : ReceiptLines(4096)) {
            if (bytes.size() >= target) break;
            lines.push_back(line);
            bytes += line + "\r\n";
        }
    }
    const auto file = folder / "receipt-10mb.txt";
    std::ofstream(file, std::ios::binary) << bytes;
    std::string plain;
    for (const auto& line : lines) plain += line + "\n";
    const QString text = platform::qt::ToQt(plain);
    Say("  load: %zu bytes, %zu lines", bytes.size(), lines.size());

    TForm1& form = window.form();
    const std::string sample = form.Memo1->Text();
    QWidget* memo = platform::qt::WidgetOf(*form.Memo1);
    QPlainTextEdit bare;
    bare.resize(memo->size());
    QFont font("DejaVu Sans Mono");
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(13);
    bare.setFont(font);
    bare.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    bare.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bare.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    bare.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    bare.show();
    Pump(0.1);
    if (QFontInfo(bare.font()).family() != QFontInfo(memo->font()).family() ||
        QFontInfo(bare.font()).pixelSize() != QFontInfo(memo->font()).pixelSize() ||
        bare.viewport()->width() != static_cast<QAbstractScrollArea*>(memo)->viewport()->width())
        throw std::runtime_error("the bare edit does not match the memo's font or width");

    Emulator emulator({"--silent-from", "1"});
    std::vector<double> ratios, program_s, bare_s;
    const int rounds = Rounds(3);
    for (int round = 0; round < rounds; ++round) {
        double p = 0, b = 0;
        int program_rows = 0, bare_rows = 0;
        Alternate(
            round,
            [&] {
                p = window.LoadAndStart(file.string());
                program_rows = vsego_strok;
                for (int tick = 0; tick < 3; ++tick) platform::Application::Instance()->Dispatch([&] { form.Timer1Timer(); });
                form.Memo1->SetText(sample);  // the next load changes the text again
                Pump(0.05);
            },
            [&] {
                b = BarePlainTextEdit(bare, text, bare_rows);
                bare.setPlainText(QString());
                Pump(0.05);
            });
        if (program_rows != bare_rows) throw std::runtime_error("rows differ: " + std::to_string(program_rows) + " and " + std::to_string(bare_rows));
        program_s.push_back(p);
        bare_s.push_back(b);
        ratios.push_back(p / b);
        Say("  load round %d: program %.3f s, bare QPlainTextEdit %.3f s, ratio %.3f (%d rows)", round + 1, p, b, p / b,
            program_rows);
    }
    emulator.Stop();
    const double ratio = Median(ratios);
    Row("scale: 10 MB file loaded and its job started", Fixed(Median(program_s), 2) + " s",
        Fixed(Median(bare_s), 2) + " s (bare QPlainTextEdit laid out)", Fixed(ratio, 3), "<= 1.2", ratio <= 1.2);
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: veresk-bench host|wire|rest|scale|load|startup|shapes [--cpu N] [--only program|baseline]\n");
    return 2;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    if (argc < 2) return Usage();
    const std::string measure = argv[1];
    int cpu = -1;
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--cpu") == 0) cpu = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--only") == 0) only_side = argv[i + 1];
    }
    try {
        const auto folder = UseOwnConfigFolder();
        if (measure == "startup") return MeasureStartup();
        if (measure == "shapes") return MeasureShapes(folder);
        int qt_argc = 1;
        RealWindow window(qt_argc, argv);
        if (measure == "host") return MeasureHost(window, cpu);
        if (measure == "wire") return MeasureWire(window, cpu);
        if (measure == "rest") return MeasureRest(window);
        if (measure == "scale") return MeasureScale(window);
        if (measure == "load") return MeasureLoad(window, folder);
        if (measure == "shape-one" && argc > 2) return LoadOneShape(window, argv[2]);
        return Usage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "veresk-bench %s: %s\n", measure.c_str(), error.what());
        return 1;
    }
}
