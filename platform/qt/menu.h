#pragma once

#include <QMenu>
#include <QMenuBar>

#include <memory>
#include <vector>

#include "platform/forms.h"

namespace platform::qt {

class QtMenuItem : public MenuItem {
public:
    // A top-level item opens a menu; an item inside a menu is a command.
    QtMenuItem(QMenuBar* bar, const std::string& caption);
    QtMenuItem(QMenu* menu, const std::string& caption);
    MenuItem* AddItem(const std::string& caption) override;
    std::string Caption() const override;
    QAction* action() const { return action_; }

private:
    QMenu* submenu_ = nullptr;
    std::unique_ptr<QMenu> owned_menu_;
    QAction* action_ = nullptr;
    std::vector<std::unique_ptr<QtMenuItem>> items_;
};

class QtMainMenu : public MainMenu {
public:
    explicit QtMainMenu(QMenuBar* bar) : bar_(bar) {}
    MenuItem* AddItem(const std::string& caption) override;

private:
    QMenuBar* bar_;
    std::vector<std::unique_ptr<QtMenuItem>> items_;
};

}  // namespace platform::qt
