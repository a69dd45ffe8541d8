// One application object for every test, as the program has one.
#include <gtest/gtest.h>

#include <QtGlobal>
#include <QString>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>

#include "platform/forms.h"

namespace {

// The offscreen platform has no window manager to pass size hints to, and cannot raise
// windows or grab the keyboard for a popup; that is no news.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains("propagateSizeHints")) return;
    if (message.contains("does not support raise()") || message.contains("does not support grabbing")) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(QuietHandler);
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Ports are looked up under a configuration folder of the run's own, never the user's;
    // in $TMPDIR, so that a run that gives the tests a folder of their own finds anything
    // left there by a test that crashed or was stopped.
    const char* tmpdir = std::getenv("TMPDIR");
    std::string config = std::string(tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp") + "/veresk-config-XXXXXX";
    if (!mkdtemp(config.data())) return 2;
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // What a save keeps of an old text goes there too, never into the user's own folder.
    setenv("XDG_STATE_HOME", config.c_str(), 1);
    // Qt makes a runtime folder of its own in /tmp where the session gives none (a build
    // listing the tests, a shell with a bare environment): it goes into the run's folder.
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        const std::string runtime = config + "/runtime";
        if (::mkdir(runtime.c_str(), 0700) == 0) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    platform::Application application(argc, argv);
    application.Initialize();
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
    return result;
}
