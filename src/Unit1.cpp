#include "Unit1.h"

#include <algorithm>

#include "ComPort.h"
#include "platform/cp1251_literal.h"
#include "platform/files.h"

TForm1* Form1 = nullptr;

bool flag_port = false;
bool flag_stroka = false;
bool flag_com_stroka = false;
bool flag_font = false;
bool flag_vosklic = false;
std::string port_nomer = "1";
std::array<unsigned char, 25> bufer_stroki{};
std::int32_t nomer_stroki = 0;
std::int32_t vsego_strok = 0;
std::string stroka;
std::uint8_t tiki = 0;

namespace {

constexpr unsigned char kLineCommand = 0x99;
constexpr unsigned char kEmptyLineFont = '*';
constexpr unsigned char kExclamation = '!';
constexpr unsigned char kFill = ' ';
constexpr unsigned char kAcknowledge = 'o';
constexpr std::size_t kFrameLength = 24;

}  // namespace

void TForm1::Button3Click() { Pechataem(); }

unsigned char TForm1::kodirowka(unsigned char c) {
    // "А".."Я" and "а".."п" move down to 0x00..0x2F; everything else stays.
    if (c >= 0xC0 && c <= 0xEF) return static_cast<unsigned char>(c - 0xC0);
    return c;
}

void TForm1::Button5Click() { Close(); }

void TForm1::ComboBox1Change() {
    Edit1->SetText("COM " + ComboBox1->Text());
    port_nomer = ComboBox1->Text();
    Edit2->SetText("");
}

void TForm1::FormShow() {
    priem_count = 0;
    tiki = 0;
    nomer_stroki = 0;
    Timer1->SetEnabled(false);
}

void TForm1::N3Click() {
    if (!SaveDialog1->Execute()) return;
    const auto path = SaveDialog1->FileName;
    if (path.empty()) return;
    platform::WriteWholeFile(path, Memo1->Text());
    platform::MessageBox(*this, "Файл  сохранен."_cp1251, "Сообщение"_cp1251);
}

void TForm1::N2Click() {
    if (!OpenDialog1->Execute()) return;
    const auto path = OpenDialog1->FileName;
    if (path.empty()) return;
    std::string text = platform::ReadTextFile(path);
    if (text != Memo1->Text()) Memo1->SetText(text);
}

void TForm1::perehod() {
    // Each flag is read at its test: a step that succeeds arms the next flag, whose step
    // then finds priem_count zeroed and does nothing.
    if (flag_font) send_font();
    if (flag_stroka) send_stroka();
    if (flag_com_stroka) send_com_stroka();
}

bool TForm1::nachalo_shaga() {
    if (priem_count < 1) return false;
    Timer1->SetEnabled(false);
    Edit2->SetText("Печатаем текст..."_cp1251);
    return true;
}

void TForm1::zhdat_otveta(bool& step_flag) {
    reset_all_flagi();
    step_flag = true;
    tiki = 0;
    priem_count = 0;
    Timer1->SetEnabled(true);
}

void TForm1::send_font() {
    if (!nachalo_shaga()) return;
    if (otvet[0] != kAcknowledge) {
        konec_pechati("Нет ответа от KKM."_cp1251);
        return;
    }
    stroka = Memo1->Line(nomer_stroki);
    unsigned char font = stroka.empty() ? kEmptyLineFont : static_cast<unsigned char>(stroka[0]);
    flag_vosklic = font == kExclamation;
    bufer_stroki[0] = font;
    zhdat_otveta(flag_stroka);
    if (port) port->Write(bufer_stroki, 1);
}

void TForm1::send_stroka() {
    if (!nachalo_shaga()) return;
    if (otvet[0] != kAcknowledge) {
        konec_pechati("Нет ответа от KKM."_cp1251);
        return;
    }
    bufer_stroki.fill(kFill);
    // A "!" line went out as its font selector; its frame starts after the "!".
    std::size_t skip = flag_vosklic && !stroka.empty() ? 1 : 0;
    std::size_t length = std::min(stroka.size() - skip, kFrameLength);
    for (std::size_t i = 0; i < length; ++i) bufer_stroki[i] = kodirowka(static_cast<unsigned char>(stroka[skip + i]));
    nomer_stroki += 1;
    zhdat_otveta(flag_com_stroka);
    if (port) port->Write(bufer_stroki, kFrameLength);
}

void TForm1::comanda_stroka() {
    bufer_stroki[0] = kLineCommand;
    if (port) port->Write(bufer_stroki, 1);
}

void TForm1::send_com_stroka() {
    if (!nachalo_shaga()) return;
    // The last frame's reply completes the job whatever its value. "Печать" on an empty
    // text during a job leaves the job running with a smaller count: it ends there too
    // instead of feeding empty lines for ever.
    if (nomer_stroki >= vsego_strok) {
        konec_pechati("Текст полностью напечатан."_cp1251);
    } else if (otvet[0] == kAcknowledge) {
        zhdat_otveta(flag_font);
        comanda_stroka();
    } else {
        konec_pechati("Нет ответа от KKM."_cp1251);
    }
}

void TForm1::commportconnect() {
    if (flag_port) {
        port.reset();
        flag_port = false;
    }
    // Outside the guard: a text that is not a number goes to the error report.
    const int number = platform::StrToInt(port_nomer);
    try {
        // Only 1 to 255 name a port; anything else opens nothing.
        if (number < 1 || number > 255) throw EComPortError("Ошибка подключения  COM порта"_cp1251);
        port = std::make_unique<TComPort>(static_cast<std::uint32_t>(number), 4800);
        flag_port = true;
    } catch (...) {
        flag_port = false;
    }
    Edit1->SetText("COM " + ComboBox1->Text());
    Edit2->SetText(flag_port ? "Порт подключен."_cp1251 : "Ошибка подключения СОМ порта."_cp1251);
}

void TForm1::reset_all_flagi() {
    flag_com_stroka = false;
    flag_font = false;
    flag_stroka = false;
}

void TForm1::Pechataem() {
    commportconnect();
    vsego_strok = Memo1->LineCount();
    if (vsego_strok <= 0) {
        platform::MessageDlg("Нет текста для печати!"_cp1251, platform::MsgDlgType::Error);
        return;
    }
    if (!flag_port) return;
    nomer_stroki = 0;
    zhdat_otveta(flag_font);
    comanda_stroka();
}

void TForm1::Timer1Timer() {
    tiki += 1;
    if (tiki == 3) konec_pechati("Нет ответа от KKM."_cp1251);
}

void TForm1::FormClose() { flag_port = false; }

void TForm1::konec_pechati(const std::string& message) {
    Edit2->SetText(message);
    reset_all_flagi();
    flag_port = false;
    port.reset();
    priem_count = 0;
    tiki = 0;
    Timer1->SetEnabled(false);
}
