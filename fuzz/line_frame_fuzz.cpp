// The line-frame step of the print job on the real main window: the reply to a line's
// font selector arrives and TForm1::perehod() builds the line's 24-byte frame in
// bufer_stroki. No port is open, so nothing is written; the frame is checked in the
// buffer. The input is the line (stroka), any bytes, any length.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Unit1.h"
#include "fuzz_check.h"
#include "platform/forms.h"

namespace {

constexpr std::size_t kFrame = 24;
constexpr unsigned char kPoison = 0xA5;  // what the buffer holds before a step

TForm1* form = nullptr;

// The register's code for a character, as the program promises it: "А".."Я" and
// "а".."п" (CP1251 C0..EF) move down to 00..2F, every other byte stays.
unsigned char RegisterCode(unsigned char c) { return c >= 0xC0 && c <= 0xEF ? c - 0xC0 : c; }

// The job as it stands when the line's font selector has just been sent: the next
// reply belongs to the frame step.
void ArmFrameStep(const std::string& line, std::int32_t line_number) {
    form->reset_all_flagi();
    flag_stroka = true;
    flag_vosklic = !line.empty() && line[0] == '!';
    stroka = line;
    nomer_stroki = line_number;
    // The line is the text's last one: the completion step must still wait for the
    // frame's own reply.
    vsego_strok = line_number + 1;
    tiki = 2;
    bufer_stroki.fill(kPoison);
    form->Timer1->SetEnabled(true);
}

void Reply(unsigned char byte) {
    form->otvet.fill(0);
    form->otvet[0] = byte;
    form->priem_count = 1;
    form->perehod();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The offscreen platform needs no display; it is set before the application exists.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int app_argc = 1;
    static char app_name[] = "fuzz-line-frame";
    static char* app_argv[] = {app_name, nullptr};
    (void)argc;
    (void)argv;
    static platform::Application application(app_argc, app_argv);
    application.Initialize();
    static std::unique_ptr<TForm1> window = std::make_unique<TForm1>();
    form = window.get();
    form->FormShow();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::int32_t line_number = static_cast<std::int32_t>(size % 7);

    // Nothing received yet: the step does nothing at all.
    ArmFrameStep(line, line_number);
    form->priem_count = 0;
    form->perehod();
    FUZZ_CHECK(flag_stroka && !flag_com_stroka && !flag_font);
    FUZZ_CHECK(nomer_stroki == line_number);
    for (unsigned char byte : bufer_stroki) FUZZ_CHECK(byte == kPoison);
    FUZZ_CHECK(form->Timer1->Enabled());

    // The acknowledgement: the frame is built and the job waits for its reply.
    ArmFrameStep(line, line_number);
    Reply('o');
    const std::size_t skip = flag_vosklic ? 1 : 0;  // a "!" line went out as its selector
    for (std::size_t i = 0; i < kFrame; ++i) {
        const std::size_t at = skip + i;
        const unsigned char expected = at < line.size() ? RegisterCode(static_cast<unsigned char>(line[at])) : ' ';
        FUZZ_CHECK(bufer_stroki[i] == expected);
    }
    FUZZ_CHECK(bufer_stroki[kFrame] == ' ');  // set, never sent
    FUZZ_CHECK(flag_com_stroka && !flag_stroka && !flag_font);
    FUZZ_CHECK(nomer_stroki == line_number + 1);
    FUZZ_CHECK(form->priem_count == 0 && tiki == 0 && form->Timer1->Enabled());
    FUZZ_CHECK(stroka == line && flag_vosklic == (!line.empty() && line[0] == '!'));
    FUZZ_CHECK(!form->port && !flag_port);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        FUZZ_CHECK(form->kodirowka(c) == RegisterCode(c));
    }

    // Any other reply ends the job: no line counted, every flag down, the timer off.
    const unsigned char other = size > 0 && data[size - 1] != 'o' ? data[size - 1] : 'x';
    ArmFrameStep(line, line_number);
    Reply(other);
    FUZZ_CHECK(!flag_stroka && !flag_com_stroka && !flag_font);
    FUZZ_CHECK(nomer_stroki == line_number);
    FUZZ_CHECK(form->priem_count == 0 && tiki == 0 && !form->Timer1->Enabled());
    FUZZ_CHECK(!form->port && !flag_port);
    return 0;
}
