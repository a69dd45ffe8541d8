// The program's own start-up, then what Qt draws by itself, read off the real widgets and
// printed one text a line ("kind<TAB>text", UTF-8): the open dialog, as the menu opens it
// on the folder given, in its detail view with the files given; and the memo's context menu, opened by a right
// click. Run by the Qt texts suite under different locales.
#include <QAbstractItemModel>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "Unit1.h"
#include "platform/qt/qt_backend.h"

namespace {

void Print(const char* kind, const QString& text) { std::printf("%s\t%s\n", kind, qPrintable(text)); }

bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) QTest::qWait(10);
    return done();
}

// The next widget that `find` returns is handed to `read`, from inside its own loop.
template <class W>
void WhenOpen(std::function<W*()> find, std::function<void(W*)> read) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, find, read] {
        if (W* widget = find()) {
            poll->stop();
            poll->deleteLater();
            read(widget);
        }
    });
    poll->start();
}

void ReadDialog(QFileDialog* dialog, const QStringList& files) {
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty()) Print("label", label->text());
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->isVisible()) Print("button", button->text());
    if (auto* detail = dialog->findChild<QToolButton*>("detailModeButton")) detail->click();
    auto* tree = dialog->findChild<QTreeView*>("treeView");
    if (!tree || !tree->isVisible()) {
        Print("error", "no detail view");
    } else {
        QAbstractItemModel* model = tree->model();
        for (int column = 0; column < model->columnCount(tree->rootIndex()); ++column)
            Print("header", model->headerData(column, Qt::Horizontal).toString());
        for (const QString& file : files) {
            QModelIndex row;
            WaitUntil([&] {
                for (int i = 0; i < model->rowCount(tree->rootIndex()); ++i) {
                    QModelIndex name = model->index(i, 0, tree->rootIndex());
                    if (name.data().toString() == file && !name.siblingAtColumn(3).data().toString().isEmpty()) row = name;
                }
                return row.isValid();
            });
            if (!row.isValid()) {
                Print("error", "not listed: " + file);
                continue;
            }
            Print("size", row.siblingAtColumn(1).data().toString());
            Print("date", row.siblingAtColumn(3).data().toString());
        }
    }
    dialog->reject();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;  // folder, files in it
    QStringList files;
    for (int i = 2; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::Application Application(argc, argv);
    Application.Initialize();
    Application.CreateForm<TForm1>();
    Application.ShowMainForm();
    if (!Form1->Visible()) return 3;
    Print("window", "shown");
    // The user's own locale, as the C library and any child see it.
    for (const char* name : {"LANG", "LC_ALL", "LANGUAGE", "LC_TIME"})
        if (const char* value = std::getenv(name)) Print("environment", QString(name) + "=" + value);

    // A right click on the memo, as the operator makes it.
    QWidget* target = platform::qt::WidgetOf(*Form1->Memo1);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(target)) target = area->viewport();
    WhenOpen<QMenu>([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
                    [](QMenu* menu) {
                        for (QAction* action : menu->actions())
                            if (!action->isSeparator()) Print("menu", action->text());
                        menu->close();
                    });
    QWindow* window = platform::qt::WindowOf(*Form1)->windowHandle();
    QPoint at = target->mapTo(target->window(), QPoint(20, 20));
    QTest::mouseClick(window, Qt::RightButton, {}, at);
    if (!WaitUntil([] { return QApplication::activePopupWidget() == nullptr; })) return 4;

    // The open dialog, from the menu, on the folder.
    Form1->OpenDialog1->FileName = std::filesystem::path(argv[1]) / "*.txt";
    WhenOpen<QFileDialog>([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
                          [files](QFileDialog* dialog) { ReadDialog(dialog, files); });
    Application.Dispatch(Form1->N2->OnClick);
    std::fflush(stdout);
    return 0;
}
