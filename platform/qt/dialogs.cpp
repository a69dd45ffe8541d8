#include "platform/qt/dialogs.h"

#include <QFileDialog>
#include <QMainWindow>

#include "platform/qt/qt_backend.h"

namespace platform::qt {

QStringList QtFileDialog::NameFilters(const std::string& filter) {
    QStringList parts = ToQt(filter).split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        // Qt reads the patterns from the parentheses; add them when the text has none.
        if (!description.endsWith("(" + patterns + ")")) description += " (" + patterns + ")";
        filters << description;
    }
    return filters;
}

bool QtFileDialog::Execute() {
    QFileDialog dialog(WindowOf(owner_));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(kind_ == Kind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Open accepts a name that does not exist; the load then reports it.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setSizeGripEnabled(true);

    QStringList filters = NameFilters(Filter);
    dialog.setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size()) dialog.selectNameFilter(filters[FilterIndex - 1]);

    if (!FileName.empty()) {
        if (FileName.has_parent_path()) dialog.setDirectory(ToQtPath(FileName.parent_path()));
        dialog.selectFile(ToQtPath(FileName.filename()));
    }

    if (dialog.exec() != QDialog::Accepted) return false;
    QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    FileName = FromQtPath(chosen.front());
    qsizetype index = filters.indexOf(dialog.selectedNameFilter());
    if (index >= 0) FilterIndex = static_cast<int>(index) + 1;
    return true;
}

}  // namespace platform::qt
