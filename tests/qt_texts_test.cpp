// What Qt draws by itself is Russian whatever the user's locale, and a missing translation
// costs only those texts. Each run is the program's start-up in a process of its own
// (qt_texts_probe), since Qt reads the locale once per process.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace {

struct ProbeRun {
    int exit_code = -1;
    std::multimap<std::string, std::string> seen;  // kind -> text (CP1251)
    std::string errors;

    std::vector<std::string> All(const std::string& kind) const {
        std::vector<std::string> texts;
        for (auto [at, end] = seen.equal_range(kind); at != end; ++at) texts.push_back(at->second);
        return texts;
    }
    bool Has(const std::string& kind, const std::string& text) const {
        for (const std::string& seen_text : All(kind))
            if (seen_text == text) return true;
        return false;
    }
};

// The locale's variables as the case gives them, and no others.
ProbeRun RunProbe(const QString& program, const std::map<QString, QString>& locale, const test::TempDir& folder) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys())
        if (name == "LANG" || name == "LANGUAGE" || name.startsWith("LC_")) environment.remove(name);
    for (const auto& [name, value] : locale) environment.insert(name, value);
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(program, {platform::qt::ToQtPath(folder.path()), "receipt.txt"});
    ProbeRun run;
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished();
        run.errors = "the probe did not end";
        return run;
    }
    run.exit_code = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        qsizetype tab = line.indexOf('\t');
        // Kept in the program's own code page, as the texts of these tests are.
        if (tab > 0) run.seen.emplace(line.left(tab).toStdString(), platform::qt::FromQt(QString::fromUtf8(line.mid(tab + 1))));
    }
    run.errors = probe.readAllStandardError().toStdString();
    return run;
}

// A folder with one file of known size and time to list in the dialog.
void PutReceipt(const test::TempDir& folder) {
    std::ofstream(folder / "receipt.txt", std::ios::binary) << std::string(2048, 'x');
    QFile file(platform::qt::ToQtPath(folder / "receipt.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2009, 5, 30), QTime(11, 59)), QFileDevice::FileModificationTime));
}

// Cyrillic letters and no Latin ones; what a menu item shows after a tab is its shortcut.
bool ReadsInRussian(const std::string& text) {
    QString shown = platform::qt::ToQt(text).section('\t', 0, 0);
    bool cyrillic = false;
    for (QChar ch : shown) {
        if (ch.isLetter() && ch.script() == QChar::Script_Latin) return false;
        if (ch.script() == QChar::Script_Cyrillic) cyrillic = true;
    }
    return cyrillic;
}

TEST(QtTexts, RussianWhateverTheLocale) {
    test::TempDir folder;
    PutReceipt(folder);
    const std::map<QString, QString> locales[] = {
        {{"LANG", "C.UTF-8"}},
        {{"LANG", "en_US.UTF-8"}},
        {},
        {{"LANG", "en_US.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}},
    };
    for (const auto& locale : locales) {
        std::string label = locale.empty() ? "no locale at all" : "";
        for (const auto& [name, value] : locale) label += (name + "=" + value + " ").toStdString();
        ProbeRun run = RunProbe(VERESK_QT_TEXTS_PROBE, locale, folder);
        ASSERT_EQ(run.exit_code, 0) << label << run.errors;
        EXPECT_TRUE(run.Has("window", "shown")) << label;
        EXPECT_EQ(run.errors.find("Russian texts"), std::string::npos) << label << run.errors;

        // The memo's context menu, as Qt makes it.
        const std::vector<std::string> menu = {
            "&Отменить действие\tCtrl+Z", "&Повторить действие\tCtrl+Y", "&Вырезать\tCtrl+X",
            "&Копировать\tCtrl+C",        "В&ставить\tCtrl+V",           "Удалить",
            "Выделить всё\tCtrl+A",
        };
        EXPECT_EQ(run.All("menu"), menu) << label;

        // The open dialog: its labels, buttons and columns, and a file's size and date.
        for (const char* text : {"Перейти к:", "&Имя файла:", "Типы файлов:"}) EXPECT_TRUE(run.Has("label", text)) << label << text;
        EXPECT_TRUE(run.Has("button", "&Открыть")) << label;
        EXPECT_TRUE(run.Has("button", "Отмена")) << label;
        EXPECT_EQ(run.All("header"), (std::vector<std::string>{"Имя", "Размер", "Тип", "Дата изменения"})) << label;
        EXPECT_EQ(run.All("size"), std::vector<std::string>{"2,00 KiB"}) << label << ": a decimal comma";
        EXPECT_EQ(run.All("date"), std::vector<std::string>{"30.05.2009 11:59"}) << label;
        for (const char* kind : {"menu", "label", "button", "header"})
            for (const std::string& text : run.All(kind)) EXPECT_TRUE(ReadsInRussian(text)) << label << kind << ": " << text;
        EXPECT_FALSE(run.Has("error", "no detail view")) << label;
        EXPECT_FALSE(run.Has("error", "the file is not listed")) << label;
    }
}

// Qt takes its paths from a qt.conf beside the program; one that points the translations
// at an empty folder stands for a system without the package.
TEST(QtTexts, WithoutTheTranslationTheProgramStartsAndSaysWhy) {
    test::TempDir folder;
    PutReceipt(folder);
    test::TempDir install;
    std::filesystem::create_directory(install / "translations");
    const std::filesystem::path program = install / "qt_texts_probe";
    std::filesystem::copy_file(VERESK_QT_TEXTS_PROBE, program);
    std::ofstream(install / "qt.conf") << "[Paths]\nPlugins="
                                       << QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()
                                       << "\nTranslations=" << (install / "translations").string() << "\n";

    ProbeRun run = RunProbe(platform::qt::ToQtPath(program), {{"LANG", "C.UTF-8"}}, folder);
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_TRUE(run.Has("window", "shown"));
    const std::string line = "qt_texts_probe: Qt's Russian texts could not be loaded from " +
                             (install / "translations" / "qtbase_ru.qm").string() +
                             " (package qt6-translations-l10n); Qt's dialogs and menus will be in English\n";
    EXPECT_NE(run.errors.find(line), std::string::npos) << run.errors;
    EXPECT_TRUE(run.Has("menu", "&Undo\tCtrl+Z")) << "Qt's own English instead";
    EXPECT_TRUE(run.Has("button", "Cancel"));
    EXPECT_EQ(run.All("date"), std::vector<std::string>{"30.05.2009 11:59"}) << "the formats do not need the file";
}

}  // namespace
