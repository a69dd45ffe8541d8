// veresk-bench-window: the baseline program of the start-up benchmark.
#include <QApplication>
#include <QMainWindow>

#include "minimal_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    auto window = bench::MakeMinimalWindow();
    window->show();
    return application.exec();
}
