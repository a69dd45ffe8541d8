// Windows, controls and the application object, as the program's modules use them.
// Texts are CP1251; file names stay in the platform's own form.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace platform {

using Handler = std::function<void()>;

struct Bounds {
    int left = 0, top = 0, width = 0, height = 0;
};

// A font as the layout names it; the backend substitutes its closest stand-in.
struct FontSpec {
    std::string name;
    int height = 0;  // character height in pixels at 96 dots per inch
};

class Control {
public:
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual void SetFocus() = 0;
    virtual bool Focused() const = 0;

protected:
    Control() = default;
};

class Label : public Control {
public:
    virtual std::string Text() const = 0;
};

class Edit : public Control {
public:
    virtual std::string Text() const = 0;
    virtual void SetText(const std::string& text) = 0;
    // Background in the button-face colour instead of the window colour.
    virtual void SetButtonFaceColor() = 0;
};

class ComboBox : public Control {
public:
    virtual std::string Text() const = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual void AddItem(const std::string& item) = 0;
    virtual void SetDropDownCount(int rows) = 0;
    virtual void SetItemHeight(int pixels) = 0;
    // Raised when an item is picked and on every edit of the text.
    Handler OnChange;
};

class Button : public Control {
public:
    virtual void Click() = 0;
    Handler OnClick;
};

class Memo : public Control {
public:
    // The memo's lines are its display rows: with word wrap on, a text line too wide
    // for the box counts as each row it takes; a line break at the very end of the text
    // adds no row. Reading them lays the text out as the operator sees it.
    virtual int LineCount() = 0;
    virtual std::string Line(int index) = 0;  // "" for an index past the last row
    // The whole text, line breaks as CR LF.
    virtual std::string Text() const = 0;
    // Replaces the whole text in one operation with one redraw. Raises Exception
    // "Text exceeds memo capacity" beyond the capacity, leaving the text unchanged.
    virtual void SetText(const std::string& text) = 0;
    virtual void SetFont(const FontSpec& font) = 0;
    virtual void SetVerticalScrollBar(bool on) = 0;
    virtual void SetWordWrap(bool on) = 0;
    virtual void SetWantReturns(bool on) = 0;
    virtual void SetWantTabs(bool on) = 0;
    // Stored with the memo; tooltips are off, so it is never shown.
    virtual void SetHint(const std::string& hint) = 0;
    virtual std::string Hint() const = 0;
};

class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual MenuItem* AddItem(const std::string& caption) = 0;
    virtual std::string Caption() const = 0;
    Handler OnClick;
};

class MainMenu {
public:
    virtual ~MainMenu() = default;
    virtual MenuItem* AddItem(const std::string& caption) = 0;
};

class FileDialog {
public:
    virtual ~FileDialog() = default;
    // Shows the dialog modally; true when the operator confirmed a file.
    virtual bool Execute() = 0;
    // Filter as "Description|pattern|Description|pattern".
    std::string Filter;
    // The last confirmed file, proposed at the next opening.
    std::filesystem::path FileName;
    // 1-based index into the filter's types, remembered like FileName.
    int FilterIndex = 1;
};

class Timer {
public:
    virtual ~Timer() = default;
    virtual void SetInterval(int milliseconds) = 0;
    virtual int Interval() const = 0;
    // On when already on changes nothing; off then on restarts the period.
    virtual void SetEnabled(bool on) = 0;
    virtual bool Enabled() const = 0;
    // The timer runs from the moment its handler is attached, if enabled.
    virtual void SetOnTimer(Handler handler) = 0;
};

// A top-level window. The form owns everything made through it.
class Form {
public:
    Form();
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    void SetCaption(const std::string& caption);
    std::string Caption() const;
    // The client area below the menu bar.
    void SetClientSize(int width, int height);
    // A fixed single border: no resizing, no maximising; minimise and close offered.
    void SetFixedSingleBorder();
    void SetCenteredOnScreen();
    void SetFont(const FontSpec& font);
    void Close();
    bool Visible() const;

    Label* NewLabel(const Bounds& bounds, const std::string& text);
    Edit* NewEdit(const Bounds& bounds);
    ComboBox* NewComboBox(const Bounds& bounds);
    Button* NewButton(const Bounds& bounds, const std::string& caption);
    Memo* NewMemo(const Bounds& bounds);
    MainMenu* NewMainMenu();
    FileDialog* NewOpenDialog();
    FileDialog* NewSaveDialog();
    Timer* NewTimer();
    // Tab order of the controls that take part in it, first to last.
    void SetTabOrder(std::initializer_list<Control*> order);

    Handler OnShow;
    Handler OnClose;

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

class Application {
public:
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    static Application* Instance();

    void Initialize();

    // The first form created becomes the main form; the application owns its forms.
    template <class F>
    F* CreateForm() {
        auto form = std::make_unique<F>();
        F* raw = form.get();
        AdoptForm(std::move(form));
        return raw;
    }
    Form* MainForm() const;

    // Shows the main form and dispatches events until it closes.
    void Run();
    // The first half of Run: the main form shown, its OnShow run first.
    void ShowMainForm();
    void ProcessMessages();

    // The program file's name up to its first full stop, every letter after the first in
    // lower case.
    std::string Title() const;

    // The standard error report: a modal box with the error icon, one OK button, the
    // message with a full stop added when its last character sorts after ".", and the
    // title as caption.
    void HandleException(const std::exception& error);
    // Runs an event handler; an exception that escapes it goes to HandleException.
    void Dispatch(const Handler& handler);

    struct Impl;

private:
    void AdoptForm(std::unique_ptr<Form> form);
    std::unique_ptr<Impl> impl_;
};

// The error text as the standard report shows it.
std::string ReportText(const std::string& message);

enum class MsgDlgType { Warning, Error, Information, Confirmation };
// A modal message with one OK button.
void MessageDlg(const std::string& text, MsgDlgType type);
// A modal box owned by `owner` with one OK button and no icon.
void MessageBox(Form& owner, const std::string& text, const std::string& caption);

// Asks for the platform's native look; without it the classic look is used.
void RequestNativeVisualStyle() noexcept;

}  // namespace platform
