// The native controls behind the program's controls.
#pragma once

#include "platform/files.h"
#include "platform/win32/win32_backend.h"

namespace platform::win32 {

// The largest text the memo takes: what a load reads at most.
using ::platform::kMemoCapacity;

// Moves and sizes a control to its place in the layout at `dpi`.
void Place(HWND control, const Bounds& bounds, UINT dpi);

template <class Base>
class ControlOf : public Base, public WindowControl {
public:
    HWND handle() const override { return window_; }
    void SetFocus() override { ::SetFocus(window_); }
    bool Focused() const override { return Owns(::GetFocus()); }
    void ApplyDpi(UINT dpi) override { Place(window_, bounds_, dpi); }

protected:
    explicit ControlOf(const Bounds& bounds) : bounds_(bounds) {}
    HWND window_ = nullptr;
    Bounds bounds_;  // as the layout gives it, at 96 DPI
};

// Makes a child control of the form's window with the form's font, at the form's DPI.
HWND CreateChild(Form::Impl& form, const wchar_t* window_class, DWORD style, DWORD extended_style,
                 const Bounds& bounds, WORD id, const std::wstring& text = {});
void RunHandler(const Handler& handler);

class Win32Label : public ControlOf<Label> {
public:
    Win32Label(Form::Impl& form, const Bounds& bounds, const std::string& text, WORD id);
    std::string Text() const override;
    void ApplyDpi(UINT dpi) override;

private:
    // A label takes the size of its text in its font.
    void FitText();
};

class Win32Edit : public ControlOf<Edit> {
public:
    Win32Edit(Form::Impl& form, const Bounds& bounds, WORD id);
    std::string Text() const override;
    void SetText(const std::string& text) override;
    void SetButtonFaceColor() override { button_face_ = true; }
    HBRUSH Colour(HDC dc) override;

private:
    bool button_face_ = false;
};

class Win32ComboBox : public ControlOf<ComboBox> {
public:
    Win32ComboBox(Form::Impl& form, const Bounds& bounds, WORD id);
    std::string Text() const override;
    void SetText(const std::string& text) override;
    void AddItem(const std::string& item) override;
    void SetDropDownCount(int rows) override;
    void SetItemHeight(int pixels) override;
    void Command(WORD code) override;
    KeyUse Key(const MSG& message) override;
    bool Owns(HWND window) const override;
    void ApplyDpi(UINT dpi) override;

private:
    void UpdateDropDownHeight();
    void CompleteInline();

    HWND edit_ = nullptr;
    UINT dpi_;
    int drop_down_rows_ = 8;
    int item_height_ = 0;
    bool deleting_ = false;
    bool completing_ = false;
};

class Win32Button : public ControlOf<Button> {
public:
    Win32Button(Form::Impl& form, const Bounds& bounds, const std::string& caption, WORD id);
    void Click() override;
    void Command(WORD code) override;
    KeyUse Key(const MSG& message) override;

private:
    WORD id_;
};

class Win32Memo : public ControlOf<Memo> {
public:
    Win32Memo(Form::Impl& form, const Bounds& bounds, WORD id);
    ~Win32Memo() override;
    int LineCount() override;
    std::string Line(int index) override;
    std::string Text() const override;
    void SetText(const std::string& text) override;
    void SetFont(const FontSpec& font) override;
    void SetVerticalScrollBar(bool on) override;
    void SetWordWrap(bool on) override;
    void SetWantReturns(bool on) override;
    void SetWantTabs(bool on) override { want_tabs_ = on; }
    void SetHint(const std::string& hint) override { hint_ = hint; }
    std::string Hint() const override { return hint_; }
    KeyUse Key(const MSG& message) override;
    void ApplyDpi(UINT dpi) override;

private:
    // Remakes the control with the styles as set now, keeping its text, font and place;
    // an edit control takes its scroll bar and wrapping only when it is created.
    void Recreate();
    DWORD Style() const;

    Form::Impl& form_;
    WORD id_;
    FontSpec font_spec_;
    HFONT font_ = nullptr;
    std::string hint_;
    bool vertical_scroll_bar_ = false;
    bool word_wrap_ = true;
    bool want_returns_ = true;
    bool want_tabs_ = false;
};

}  // namespace platform::win32
