// The menu, the file dialogs and the timer of a form.
#pragma once

#include <memory>
#include <vector>

#include "platform/win32/win32_backend.h"

namespace platform::win32 {

// One entry of a native menu, owning the objects of the entries below it. The form is held by
// reference and must outlive it.
class Win32MenuItem : public MenuItem {
public:
    // A top-level item opens a menu; an item inside a menu is a command until it gets
    // items of its own.
    Win32MenuItem(Form::Impl& form, HMENU parent, const std::string& caption, bool opens_menu);
    MenuItem* AddItem(const std::string& caption) override;
    std::string Caption() const override { return caption_; }
    HMENU submenu() const { return submenu_; }

private:
    Form::Impl& form_;
    HMENU parent_;
    // Zero-based index in parent_: the third item of a menu gets 2. It stays right only while
    // nothing is inserted or removed ahead of it.
    UINT position_;
    // Key in the form's menu_commands, or 0 while the item opens a menu.
    UINT command_ = 0;
    HMENU submenu_ = nullptr;
    std::string caption_;
    // Held by pointer, so a growing vector moves no item: menu_commands and callers of AddItem
    // keep plain addresses.
    std::vector<std::unique_ptr<Win32MenuItem>> items_;
};

class Win32MainMenu : public MainMenu {
public:
    explicit Win32MainMenu(Form::Impl& form);
    MenuItem* AddItem(const std::string& caption) override;

private:
    Form::Impl& form_;
    std::vector<std::unique_ptr<Win32MenuItem>> items_;
};

class Win32FileDialog : public FileDialog {
public:
    enum class Kind { Open, Save };
    Win32FileDialog(Form::Impl& owner, Kind kind) : owner_(owner), kind_(kind) {}
    bool Execute() override;
    DialogRequest Request() const;

private:
    Form::Impl& owner_;
    Kind kind_;
};

class Win32Timer : public Timer {
public:
    Win32Timer(Form::Impl& form, UINT_PTR id) : form_(form), id_(id) {}
    ~Win32Timer() override;
    void SetInterval(int milliseconds) override;
    int Interval() const override { return interval_; }
    void SetEnabled(bool on) override;
    bool Enabled() const override { return enabled_; }
    void SetOnTimer(Handler handler) override;
    void Fire();
    bool Running() const { return running_; }

private:
    void Update();

    Form::Impl& form_;
    UINT_PTR id_;
    Handler on_timer_;
    int interval_ = 1000;
    // Kept apart from running_: a new timer is enabled with a 1000 ms interval, yet not running.
    bool enabled_ = true;
    bool running_ = false;
};

}  // namespace platform::win32
