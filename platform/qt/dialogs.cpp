#include "platform/qt/dialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMainWindow>
#include <QMimeDatabase>
#include <QSettings>
#include <QTreeView>

#include "platform/qt/qt_backend.h"

namespace platform::qt {

QIcon NameOnlyIconProvider::icon(const QFileInfo& info) const {
    if (info.isDir()) return QFileIconProvider::icon(Folder);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    QIcon themed = QIcon::fromTheme(type.iconName());
    if (themed.isNull()) themed = QIcon::fromTheme(type.genericIconName());
    return themed.isNull() ? QFileIconProvider::icon(File) : themed;
}

QString NameOnlyIconProvider::type(const QFileInfo& info) const {
    // Qt's Russian texts hold the folder's type under the dialog's name.
    if (info.isDir()) return QCoreApplication::translate("QFileDialog", "Folder");
    return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension).comment();
}

namespace {

// Qt's file dialog keeps its folder history in the user's settings, written even when
// the dialog is cancelled. Pointed at a place that can hold no file, it keeps it nowhere
// and reads no other program's history; the program keeps no settings.
void KeepNoDialogSettings() {
    static const bool once = [] {
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
        return true;
    }();
    (void)once;
}

}  // namespace

std::vector<QtFileDialog::NameFilter> QtFileDialog::NameFilters(const std::string& filter) {
    QStringList parts = ToQt(filter).split('|');
    std::vector<NameFilter> filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        // "*.*" is every name on Windows, those without a full stop too; to Qt it is only
        // the names with one.
        QStringList meant = patterns.split(' ', Qt::SkipEmptyParts);
        for (QString& pattern : meant)
            if (pattern == "*.*") pattern = "*";
        // Qt reads the patterns from the parentheses; add them when the text has none.
        const QString in_parentheses = "(" + patterns + ")";
        const QString named = description.endsWith(in_parentheses) ? description.chopped(in_parentheses.size()).trimmed() : description;
        if (!description.endsWith(in_parentheses)) description += " " + in_parentheses;
        filters.push_back({description, named + " (" + meant.join(' ') + ")"});
    }
    return filters;
}

bool QtFileDialog::Execute() {
    KeepNoDialogSettings();
    QFileDialog dialog(WindowOf(owner_));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Files are typed by name alone: reading them to learn their type would hang the
    // dialog on a pipe, a device, a kernel file or a slow network folder.
    dialog.setIconProvider(&icons_);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(kind_ == Kind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Open accepts a name that does not exist; the load then reports it.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setSizeGripEnabled(true);

    const std::vector<NameFilter> filters = NameFilters(Filter);
    const auto count = static_cast<int>(filters.size());
    QStringList given;
    for (const NameFilter& filter : filters) given << filter.given;
    dialog.setNameFilters(given);
    // The list of types says what the program says, whatever patterns Qt was given.
    // Qt finds a type to select by the text in that list.
    auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
    const bool relabelled = types && types->count() == count;
    if (relabelled)
        for (int i = 0; i < count; ++i) types->setItemText(i, filters[static_cast<std::size_t>(i)].shown);
    if (FilterIndex >= 1 && FilterIndex <= count) {
        const NameFilter& chosen = filters[static_cast<std::size_t>(FilterIndex - 1)];
        dialog.selectNameFilter(relabelled ? chosen.shown : chosen.given);
    }

    if (!FileName.empty()) {
        if (FileName.has_parent_path()) dialog.setDirectory(ToQtPath(FileName.parent_path()));
        dialog.selectFile(ToQtPath(FileName.filename()));
    }

    // Size, type and date as wide as what they show: Russian sizes, types and dates are
    // longer than the widths Qt gives them.
    // The name takes the room that is left.
    if (auto* list = dialog.findChild<QTreeView*>()) {
        list->header()->setStretchLastSection(false);
        list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column <= 3; ++column)
            list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }

    if (dialog.exec() != QDialog::Accepted) return false;
    QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    FileName = FromQtPath(chosen.front());
    const QString chosen_type = dialog.selectedNameFilter();
    for (int i = 0; i < count; ++i)
        if (chosen_type == filters[static_cast<std::size_t>(i)].shown || chosen_type == filters[static_cast<std::size_t>(i)].given)
            FilterIndex = i + 1;
    return true;
}

}  // namespace platform::qt
