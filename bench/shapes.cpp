#include "shapes.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "Unit1.h"
#include "platform/qt/qt_backend.h"
#include "startup.h"
#include "support.h"
#include "window_harness.h"

namespace bench {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kCapacity = 16 * kMiB;

struct Shape {
    const char* key;
    const char* name;
};

const Shape kShapes[] = {
    {"receipt", "receipt lines of 24 characters"},
    {"noblank", "one line without a blank or break"},
    {"breaks", "bare line feeds only (CR LF in the memo)"},
    {"long", "lines of 10,000 characters"},
};

long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// How late a 5 ms timer comes, at worst: the longest the event loop was kept from input.
class StallWatch {
public:
    StallWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            longest_ = std::max(longest_, std::chrono::duration<double>(now - last_).count() - 0.005);
            last_ = now;
        });
        last_ = Clock::now();
        timer_.start();
    }
    double LongestSeconds() const { return std::max(longest_, std::chrono::duration<double>(Clock::now() - last_).count() - 0.005); }

private:
    QTimer timer_;
    Clock::time_point last_;
    double longest_ = 0;
};

// Notes the moment the memo's first paint after the load is done.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* viewport) : viewport_(viewport) { viewport->installEventFilter(this); }
    bool armed = false;
    Clock::time_point painted{};
    bool done = false;

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (armed && target == viewport_ && event->type() == QEvent::Paint) {
            armed = false;
            // Queued behind the paint, so it runs once the paint is over.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    painted = Clock::now();
                    done = true;
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget* viewport_;
};

void Press(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    auto* press = new QKeyEvent(QEvent::KeyPress, key, modifiers, text);
    QApplication::postEvent(widget, press);
    QApplication::postEvent(widget, new QKeyEvent(QEvent::KeyRelease, key, modifiers, text));
}

struct Result {
    double seconds = 0;      // Return in the dialog to the first paint
    double stall = 0;        // the longest stall of the event loop, load and use
    double peak_mb = 0;      // the process's peak resident memory
    double growth_mb = 0;    // its growth over the peak before the load
    double memo = 0;         // the memo's share: the same text set again, to its first paint
    bool finished = false;
};

}  // namespace

int LoadOneShape(RealWindow& window, const std::string& file) {
    TForm1& form = window.form();
    auto* memo = static_cast<QAbstractScrollArea*>(platform::qt::WidgetOf(*form.Memo1));
    form.Memo1->SetFocus();
    Pump(0.1);
    const long before_kb = StatusKilobytes("VmHWM:");
    FirstPaint paint(memo->viewport());
    StallWatch stalls;
    paint.armed = true;
    const Clock::time_point accepted = window.Load(file);
    const auto limit = Clock::now() + std::chrono::seconds(600);
    while (!paint.done && Clock::now() < limit) Pump(0.001);
    if (!paint.done) throw std::runtime_error("the memo was never painted");
    const double seconds = std::chrono::duration<double>(paint.painted - accepted).count();
    const int rows = form.Memo1->LineCount();
    if (rows <= 0) throw std::runtime_error("the text was not loaded: \"" + form.Edit2->Text() + "\"");

    // The operator moves through the text and edits at both ends of it.
    const std::vector<std::function<void()>> actions = {
        [&] { Press(memo, Qt::Key_End, Qt::ControlModifier); },
        [&] { Press(memo, Qt::Key_PageUp); },
        [&] { Press(memo, Qt::Key_PageUp); },
        [&] { memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum() / 2); },
        [&] { Press(memo, Qt::Key_Down); },
        [&] { Press(memo, Qt::Key_PageDown); },
        [&] { Press(memo, Qt::Key_Home, Qt::ControlModifier); },
        [&] { Press(memo, Qt::Key_X, Qt::NoModifier, "x"); },
        [&] { Press(memo, Qt::Key_Backspace); },
        [&] { Press(memo, Qt::Key_End, Qt::ControlModifier); },
        [&] { Press(memo, Qt::Key_Y, Qt::NoModifier, "y"); },
        [&] { Press(memo, Qt::Key_Backspace); },
    };
    for (const auto& action : actions) {
        action();
        Pump(0.03);
    }
    const double stall = stalls.LongestSeconds();
    const long peak_kb = StatusKilobytes("VmHWM:");

    // The memo's own share: the same text given to it again, to its first paint.
    const std::string text = form.Memo1->Text();
    paint.done = false;
    paint.armed = true;
    const auto given = Clock::now();
    form.Memo1->SetText(text);
    while (!paint.done && Clock::now() < limit) Pump(0.001);
    const double memo_seconds = std::chrono::duration<double>(paint.painted - given).count();
    std::fprintf(stderr, "SHAPE %.6f %.6f %ld %ld %d %.6f\n", seconds, stall, peak_kb, before_kb, rows, memo_seconds);
    return 0;
}

int MeasureShapes(const std::filesystem::path& folder) {
    const double limit = [] {
        const char* text = std::getenv("VERESK_BENCH_SHAPE_LIMIT");
        return text && std::atof(text) > 0 ? std::atof(text) : 60.0;
    }();
    const std::size_t sizes[] = {kCapacity, kMiB};
    std::map<std::string, std::filesystem::path> files;
    for (const Shape& shape : kShapes)
        for (std::size_t size : sizes) {
            const auto path = folder / (std::string(shape.key) + "-" + std::to_string(size / kMiB) + "mib.txt");
            std::ofstream(path, std::ios::binary) << ShapeFileBytes(shape.key, size);
            files[std::string(shape.key) + std::to_string(size)] = path;
        }

    auto run = [&](const std::string& key, std::size_t size) {
        Result result;
        ChildProcess child("/proc/self/exe", {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", folder.string()}}, false,
                           {"shape-one", files.at(key + std::to_string(size)).string()});
        try {
            std::istringstream fields(child.WaitForLine("SHAPE ", limit));
            long peak_kb = 0, before_kb = 0;
            int rows = 0;
            fields >> result.seconds >> result.stall >> peak_kb >> before_kb >> rows >> result.memo;
            result.peak_mb = static_cast<double>(peak_kb) / 1024;
            result.growth_mb = static_cast<double>(peak_kb - before_kb) / 1024;
            result.finished = true;
            std::fprintf(stderr,
                         "  %s %zu MiB: %.3f s to the first paint (the memo's share %.3f s), longest stall %.1f ms, peak %.1f MB "
                         "(+%.1f), %d rows\n",
                         key.c_str(), size / kMiB, result.seconds, result.memo, result.stall * 1e3, result.peak_mb,
                         result.growth_mb, rows);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "  %s %zu MiB: %s\n", key.c_str(), size / kMiB, error.what());
        }
        return result;
    };

    // Per shape and size, every round's result; ratios are taken within a round.
    std::map<std::string, std::vector<Result>> results;
    const int rounds = Rounds(3);
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "  shapes round %d\n", round + 1);
        for (const Shape& shape : kShapes)
            for (std::size_t size : sizes) results[std::string(shape.key) + std::to_string(size)].push_back(run(shape.key, size));
    }

    const std::string big = std::to_string(kCapacity), small = std::to_string(kMiB);
    auto median = [&](const std::string& key, double Result::*field) {
        std::vector<double> values;
        for (const Result& r : results[key])
            if (r.finished) values.push_back(r.*field);
        return Median(values);
    };
    auto finished = [&](const std::string& key) {
        for (const Result& r : results[key])
            if (!r.finished) return false;
        return true;
    };
    auto ratio = [&](const std::string& a, const std::string& b, double Result::*field, double scale) {
        std::vector<double> values;
        for (std::size_t i = 0; i < results[a].size(); ++i)
            if (results[a][i].finished && results[b][i].finished && results[b][i].*field > 0)
                values.push_back(results[a][i].*field / results[b][i].*field * scale);
        return Median(values);
    };
    const std::string never = "> " + Fixed(limit, 0) + " s (not shown)";
    const std::string ordinary = std::string("receipt") + big;
    for (const Shape& shape : kShapes) {
        const std::string key = std::string(shape.key) + big;
        const std::string what = std::string("16 MiB, ") + shape.name;
        if (key != ordinary) {
            if (!finished(key)) {
                Row(what + ": Return to first paint", never, Fixed(median(ordinary, &Result::seconds), 3) + " s (receipt lines)", "-",
                    "<= 1.5", false);
            } else {
                const double r = ratio(key, ordinary, &Result::seconds, 1);
                Row(what + ": Return to first paint", Fixed(median(key, &Result::seconds), 3) + " s",
                    Fixed(median(ordinary, &Result::seconds), 3) + " s (receipt lines)", Fixed(r, 2), "<= 1.5", r <= 1.5);
                const double m = ratio(key, ordinary, &Result::peak_mb, 1);
                Row(what + ": peak memory", Fixed(median(key, &Result::peak_mb), 1) + " MB",
                    Fixed(median(ordinary, &Result::peak_mb), 1) + " MB (receipt lines)", Fixed(m, 2), "<= 1.5", m <= 1.5);
            }
        }
        const std::string small_key = std::string(shape.key) + small;
        if (finished(key) && finished(small_key)) {
            const double per_byte = ratio(key, small_key, &Result::seconds, 1.0 / 16);
            Row(what + ": time per byte against 1 MiB", Fixed(median(key, &Result::seconds) / 16 * 1e3, 2) + " ms/MiB",
                Fixed(median(small_key, &Result::seconds) * 1e3, 2) + " ms/MiB (1 MiB)", Fixed(per_byte, 2), "<= 1.2",
                per_byte <= 1.2);
            const double stall = median(key, &Result::stall) * 1e3;
            Row(what + ": longest stall of the window", Fixed(stall, 1) + " ms", "-", "-", "<= 100 ms", stall <= 100);
            InfoRow(what + ": the memo's share (text set, to first paint)", Fixed(median(key, &Result::memo) * 1e3, 1) + " ms",
                    "-", "-");
        } else {
            Row(what + ": time per byte against 1 MiB", never, "-", "-", "<= 1.2", false);
            Row(what + ": longest stall of the window", never, "-", "-", "<= 100 ms", false);
        }
    }
    return 0;
}

}  // namespace bench
