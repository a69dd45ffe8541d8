/*
 * Builds a form's native menu bar and the tree of items below it. Entries on the bar open popup
 * menus; entries added under them start as commands, with an id from the form's counter and a
 * place in its command map.
 */
#include "platform/win32/parts.h"

namespace platform::win32 {

Win32MenuItem::Win32MenuItem(Form::Impl& form, HMENU parent, const std::string& caption, bool opens_menu)
    : form_(form), parent_(parent), position_(static_cast<UINT>(::GetMenuItemCount(parent))), caption_(caption) {
    // AppendMenuW puts the item last, so position_, counted before this call, is its index.
    const std::wstring text = Widen(caption);
    if (opens_menu) {
        submenu_ = ::CreatePopupMenu();
        ::AppendMenuW(parent_, MF_STRING | MF_POPUP, reinterpret_cast<UINT_PTR>(submenu_), text.c_str());
    } else {
        command_ = form_.next_menu_id++;
        ::AppendMenuW(parent_, MF_STRING, command_, text.c_str());
        form_.menu_commands[command_] = this;
    }
    // Windows does not repaint a changed bar by itself; popups need no such call.
    if (form_.window && parent_ == form_.menu_bar) ::DrawMenuBar(form_.window);
}

MenuItem* Win32MenuItem::AddItem(const std::string& caption) {
    if (!submenu_) {
        // A command that gets items becomes a menu.
        submenu_ = ::CreatePopupMenu();
        // An item that opens a menu sends no command, so its id leaves the map. Later children
        // find submenu_ set and skip this.
        form_.menu_commands.erase(command_);
        ::ModifyMenuW(parent_, position_, MF_BYPOSITION | MF_STRING | MF_POPUP, reinterpret_cast<UINT_PTR>(submenu_),
                      Widen(caption_).c_str());
        command_ = 0;
    }
    items_.push_back(std::make_unique<Win32MenuItem>(form_, submenu_, caption, false));
    return items_.back().get();
}

Win32MainMenu::Win32MainMenu(Form::Impl& form) : form_(form) {
    // A second main menu on the same form shares the bar already there.
    if (!form_.menu_bar) {
        form_.menu_bar = ::CreateMenu();
        ::SetMenu(form_.window, form_.menu_bar);
        form_.ApplyClientSize();
    }
}

MenuItem* Win32MainMenu::AddItem(const std::string& caption) {
    items_.push_back(std::make_unique<Win32MenuItem>(form_, form_.menu_bar, caption, true));
    // A new item may wrap the bar onto another row.
    form_.ApplyClientSize();
    return items_.back().get();
}

}  // namespace platform::win32
