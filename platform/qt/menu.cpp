#include "platform/qt/menu.h"

#include "platform/qt/qt_backend.h"

namespace platform::qt {

QtMenuItem::QtMenuItem(QMenuBar* bar, const std::string& caption) {
    submenu_ = bar->addMenu(ToQt(caption));
    action_ = submenu_->menuAction();
}

QtMenuItem::QtMenuItem(QMenu* menu, const std::string& caption) {
    action_ = menu->addAction(ToQt(caption));
    QObject::connect(action_, &QAction::triggered, action_, [this] {
        if (auto* app = Application::Instance()) app->Dispatch(OnClick);
    });
}

MenuItem* QtMenuItem::AddItem(const std::string& caption) {
    if (!submenu_) {
        owned_menu_ = std::make_unique<QMenu>();
        submenu_ = owned_menu_.get();
        action_->setMenu(submenu_);
    }
    items_.push_back(std::make_unique<QtMenuItem>(submenu_, caption));
    return items_.back().get();
}

std::string QtMenuItem::Caption() const { return FromQt(action_->text()); }

MenuItem* QtMainMenu::AddItem(const std::string& caption) {
    items_.push_back(std::make_unique<QtMenuItem>(bar_, caption));
    return items_.back().get();
}

}  // namespace platform::qt
