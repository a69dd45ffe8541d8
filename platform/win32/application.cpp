#include "platform/win32/win32_backend.h"

#include <commctrl.h>

#include "platform/sysutils.h"

namespace platform {
namespace {

Application* the_application = nullptr;

}  // namespace

// The theme module asks at start-up, before any window exists; linking comctl32 and
// calling it is what makes the manifest's version 6 controls take over.
void RequestNativeVisualStyle() noexcept { ::InitCommonControls(); }

struct Application::Impl {
    win32::RunningMark running;
    std::vector<std::unique_ptr<Form>> forms;
};

Application::Application(int& /*argc*/, char** /*argv*/) : impl_(std::make_unique<Impl>()) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);
    if (!win32::main_queue::Open()) throw Exception("Error creating the message window");
    the_application = this;
}

Application::~Application() {
    win32::main_queue::Close();
    // Forms go first, in reverse order of creation, while the application is still there.
    while (!impl_->forms.empty()) impl_->forms.pop_back();
    the_application = nullptr;
}

Application* Application::Instance() { return the_application; }

void Application::Initialize() {}

void Application::AdoptForm(std::unique_ptr<Form> form) { impl_->forms.push_back(std::move(form)); }

Form* Application::MainForm() const { return impl_->forms.empty() ? nullptr : impl_->forms.front().get(); }

void Application::ShowMainForm() {
    if (Form* main = MainForm()) main->impl().Show(*main);
}

void Application::Run() {
    ShowMainForm();
    if (!MainForm() || !MainForm()->Visible()) return;
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (win32::PreTranslate(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void Application::ProcessMessages() {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Left for the loop that owns the end.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (win32::PreTranslate(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

std::string Application::Title() const {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD got = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0) return {};
        if (got < path.size()) {
            path.resize(got);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::size_t slash = path.find_last_of(L"\\/");
    return TitleFromFileName(win32::Narrow(slash == std::wstring::npos ? path : path.substr(slash + 1)));
}

void Application::HandleException(const std::exception& error) {
    Form* main = MainForm();
    HWND owner = main && main->Visible() ? win32::WindowOf(*main) : nullptr;
    ::MessageBoxW(owner, win32::Widen(ReportText(MessageOf(error))).c_str(), win32::Widen(Title()).c_str(),
                  MB_OK | MB_ICONERROR);
}

void MessageDlg(const std::string& text, MsgDlgType type) {
    static const wchar_t* const kCaptions[] = {L"Предупреждение", L"Ошибка", L"Информация", L"Подтверждение"};
    static const UINT kIcons[] = {MB_ICONWARNING, MB_ICONERROR, MB_ICONINFORMATION, MB_ICONQUESTION};
    auto kind = static_cast<int>(type);
    ::MessageBoxW(::GetActiveWindow(), win32::Widen(text).c_str(), kCaptions[kind], MB_OK | kIcons[kind]);
}

void MessageBox(Form& owner, const std::string& text, const std::string& caption) {
    ::MessageBoxW(win32::WindowOf(owner), win32::Widen(text).c_str(), win32::Widen(caption).c_str(), MB_OK);
}

}  // namespace platform
