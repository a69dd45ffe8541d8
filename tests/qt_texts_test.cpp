// What Qt draws by itself is Russian whatever the user's locale, and a missing translation
// costs only those texts. Each run is the program's start-up in a process of its own
// (qt_texts_probe), since Qt reads the locale once per process.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>

#include <algorithm>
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
    probe.start(program, {platform::qt::ToQtPath(folder.path()), "receipt.txt", "short.txt"});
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

// A folder with two files of known sizes and times to list in the dialog.
void PutReceipts(const test::TempDir& folder) {
    const struct {
        const char* name;
        std::size_t size;
        QDateTime time;
    } files[] = {
        {"receipt.txt", 2048, {QDate(2009, 5, 30), QTime(11, 59)}},
        {"short.txt", 5, {QDate(2026, 12, 22), QTime(9, 5)}},
    };
    for (const auto& put : files) {
        std::ofstream(folder / put.name, std::ios::binary) << std::string(put.size, 'x');
        QFile file(platform::qt::ToQtPath(folder / put.name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(put.time, QFileDevice::FileModificationTime));
    }
}

// What a menu item shows before a tab; after it comes the shortcut, the platform's own.
std::vector<std::string> Names(const std::vector<std::string>& items) {
    std::vector<std::string> names;
    for (const std::string& item : items) names.push_back(item.substr(0, item.find('\t')));
    return names;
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
    PutReceipts(folder);
    const std::map<QString, QString> locales[] = {
        {{"LANG", "C"}},
        {{"LC_ALL", "POSIX"}},
        {{"LANG", "C.UTF-8"}},
        {{"LANG", "en_US.UTF-8"}},
        {},
        {{"LANG", "en_US.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}, {"LANGUAGE", "en_US:en"}},
    };
    for (const auto& locale : locales) {
        std::string label = locale.empty() ? "no locale at all" : "";
        for (const auto& [name, value] : locale) label += (name + "=" + value + " ").toStdString();
        ProbeRun run = RunProbe(VERESK_QT_TEXTS_PROBE, locale, folder);
        ASSERT_EQ(run.exit_code, 0) << label << run.errors;
        EXPECT_TRUE(run.Has("window", "shown")) << label;
        std::vector<std::string> environment;
        for (const auto& [name, value] : locale) environment.push_back((name + "=" + value).toStdString());
        std::vector<std::string> seen_environment = run.All("environment");
        std::sort(environment.begin(), environment.end());
        std::sort(seen_environment.begin(), seen_environment.end());
        EXPECT_EQ(seen_environment, environment) << label << ": the user's own locale is left in place";
        EXPECT_EQ(run.errors.find("Russian texts"), std::string::npos) << label << run.errors;

        // The memo's context menu, as Qt makes it.
        const std::vector<std::string> menu = {
            "&Отменить действие", "&Повторить действие", "&Вырезать", "&Копировать",
            "В&ставить",          "Удалить",             "Выделить всё",
        };
        EXPECT_EQ(Names(run.All("menu")), menu) << label;

        // The open dialog: its labels, buttons and columns, and a file's size and date.
        for (const char* text : {"Перейти к:", "&Имя файла:", "Типы файлов:"}) EXPECT_TRUE(run.Has("label", text)) << label << text;
        EXPECT_TRUE(run.Has("button", "&Открыть")) << label;
        EXPECT_TRUE(run.Has("button", "Отмена")) << label;
        EXPECT_EQ(run.All("header"), (std::vector<std::string>{"Имя", "Размер", "Тип", "Дата изменения"})) << label;
        EXPECT_EQ(run.All("size"), (std::vector<std::string>{"2,00 KiB", "5 байты"})) << label << ": Qt's own Russian units";
        EXPECT_EQ(run.All("date"), (std::vector<std::string>{"30.05.2009 11:59", "22.12.2026 09:05"})) << label;
        for (const char* kind : {"menu", "label", "button", "header"})
            for (const std::string& text : run.All(kind)) EXPECT_TRUE(ReadsInRussian(text)) << label << kind << ": " << text;
        EXPECT_EQ(run.All("error"), std::vector<std::string>{}) << label;
    }
}

// Qt takes its paths from a qt.conf beside the program; one that points the translations
// at an empty folder stands for a system without the package.
TEST(QtTexts, WithoutTheTranslationTheProgramStartsAndSaysWhy) {
    test::TempDir folder;
    PutReceipts(folder);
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
    EXPECT_EQ(Names(run.All("menu")).front(), "&Undo") << "Qt's own English instead";
    EXPECT_TRUE(run.Has("button", "Cancel"));
    EXPECT_EQ(run.All("date").front(), "30.05.2009 11:59") << "the formats do not need the file";
}

}  // namespace
