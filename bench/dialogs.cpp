// veresk-bench-dialogs: memory over a day's use of the file dialogs. The main window's
// open and save dialogs are opened and cancelled a thousand times in turn, against Qt's
// own file dialog opened and cancelled as often in a process of its own: what grows
// with the bare dialog is Qt's, what grows beyond it is ours. Prints ROW lines for the
// table on stdout, details on stderr.
//
//   veresk-bench-dialogs              both sides, each in a process of its own, and the rows
//   veresk-bench-dialogs program|qt   one side: resident kilobytes after each hundred openings
#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Unit1.h"
#include "platform/forms.h"
#include "platform/qt/qt_backend.h"
#include "support.h"

namespace {

constexpr int kOpenings = 1000;
constexpr int kWarmUp = 100;  // caches of fonts, icons and types filled first

long ResidentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Cancels the file dialog as soon as it is up, from inside its own event loop.
void CancelNextDialog() {
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
        else CancelNextDialog();
    });
}

int RunSide(const std::string& side, int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::Application application(argc, argv);
    application.Initialize();
    TForm1* form = application.CreateForm<TForm1>();
    application.ShowMainForm();
    std::function<void(int)> open;
    if (side == "program") {
        open = [form](int i) { (i % 2 ? form->SaveDialog1 : form->OpenDialog1)->Execute(); };
    } else {
        open = [form](int i) {
            QFileDialog dialog(platform::qt::WindowOf(*form));
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.setAcceptMode(i % 2 ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            dialog.exec();
        };
    }
    std::printf("%ld\n", ResidentKilobytes());
    for (int i = 0; i < kWarmUp + kOpenings; ++i) {
        if (i >= kWarmUp && (i - kWarmUp) % 100 == 0) std::printf("%ld\n", ResidentKilobytes());
        CancelNextDialog();
        open(i);
        application.ProcessMessages();
    }
    std::printf("%ld\n", ResidentKilobytes());
    return 0;
}

std::vector<long> Samples(const char* self, const char* side) {
    std::vector<long> samples;
    const std::string command = std::string(self) + " " + side;
    std::FILE* out = ::popen(command.c_str(), "r");
    if (!out) return samples;
    long kilobytes = 0;
    while (std::fscanf(out, "%ld", &kilobytes) == 1) samples.push_back(kilobytes);
    ::pclose(out);
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return RunSide(argv[1], argc, argv);
    const std::vector<long> program = Samples(argv[0], "program");
    const std::vector<long> qt = Samples(argv[0], "qt");
    if (program.size() < 3 || qt.size() < 3) {
        std::fprintf(stderr, "dialogs: a side did not run\n");
        return 1;
    }
    // samples[0] is before the first opening, samples[1] after the warm-up.
    auto per_opening = [](const std::vector<long>& samples) {
        return static_cast<double>(samples.back() - samples[1]) * 1024 / kOpenings;
    };
    auto warm_up = [](const std::vector<long>& samples) {
        return static_cast<double>(samples[1] - samples[0]) * 1024 / kWarmUp;
    };
    for (const auto* side : {&program, &qt}) {
        std::fprintf(stderr, "  %s:", side == &program ? "program" : "qt");
        for (long kilobytes : *side) std::fprintf(stderr, " %ld", kilobytes);
        std::fprintf(stderr, " KB\n");
    }
    const double ours = per_opening(program), bare = per_opening(qt);
    // A day's use: the program's dialogs grow by no more than Qt's own, give or take a
    // kilobyte an opening.
    bench::Row("dialogs: growth per opening, 1,000 openings", bench::Fixed(ours, 0) + " B",
               bench::Fixed(bare, 0) + " B (Qt's dialog)", "-", "at most Qt's + 1024 B", ours <= bare + 1024);
    bench::InfoRow("dialogs: growth per opening, first " + std::to_string(kWarmUp), bench::Fixed(warm_up(program), 0) + " B",
                   bench::Fixed(warm_up(qt), 0) + " B", "-");
    bench::InfoRow("dialogs: resident after 1,000 openings", bench::Fixed(program.back() / 1024.0, 1) + " MB",
                   bench::Fixed(qt.back() / 1024.0, 1) + " MB", "-");
    return 0;
}
