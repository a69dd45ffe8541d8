#pragma once

#include <QFileIconProvider>
#include <QStringList>

#include <vector>

#include "platform/forms.h"

namespace platform::qt {

// Icons and the type column from a file's name alone; a file's content is never read.
class NameOnlyIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;
};

// Qt's own file dialog, not the desktop's, so that it behaves the same everywhere.
class QtFileDialog : public FileDialog {
public:
    enum class Kind { Open, Save };
    QtFileDialog(Form& owner, Kind kind) : owner_(owner), kind_(kind) {}
    bool Execute() override;

    // "Text (*.txt)|*.txt|Any (*.*)|*.*" as Qt's name filters: each type as the program
    // words it, and as Qt is given it, with the patterns meant as Windows means them.
    struct NameFilter {
        QString shown;
        QString given;
    };
    static std::vector<NameFilter> NameFilters(const std::string& filter);

private:
    Form& owner_;
    Kind kind_;
    NameOnlyIconProvider icons_;
};

}  // namespace platform::qt
