// The main window and the print job.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "WinXPTheme.h"
#include "platform/forms.h"

class TComPort;

class TForm1 : public platform::Form {
public:
    TForm1();
    ~TForm1() override;

    platform::MainMenu* MainMenu1;
    platform::MenuItem* N1;
    platform::MenuItem* N2;
    platform::MenuItem* N3;
    platform::FileDialog* OpenDialog1;
    platform::FileDialog* SaveDialog1;
    platform::Timer* Timer1;
    TWinXPTheme WinXPTheme1;
    platform::Edit* Edit1;
    platform::Edit* Edit2;
    platform::Label* Label3;
    platform::ComboBox* ComboBox1;
    platform::Button* Button3;
    platform::Button* Button5;
    platform::Label* Label1;
    platform::Memo* Memo1;

    // The open port of the running job, or none.
    std::unique_ptr<TComPort> port;
    // Reply bytes received since the last transmission.
    std::int32_t priem_count = 0;
    // Reply buffer: otvet[0] is the first byte received since the last port write.
    std::array<unsigned char, 20> otvet{};

    void Button3Click();
    unsigned char kodirowka(unsigned char c);
    void Button5Click();
    void ComboBox1Change();
    void FormShow();
    void N3Click();
    void N2Click();
    void perehod();
    void send_stroka();
    void comanda_stroka();
    void send_com_stroka();
    void commportconnect();
    void reset_all_flagi();
    void Pechataem();
    void Timer1Timer();
    void FormClose();
    void send_font();

private:
    // How every step begins: false when nothing has been received since the last write.
    bool nachalo_shaga();
    // Arms the step that takes the next reply and restarts the reply time-out, just
    // before the transmission it waits for.
    void zhdat_otveta(bool& step_flag);
    // The one way a job ends: message shown, flags down, port freed, timer off.
    void konec_pechati(const std::string& message);
};

extern TForm1* Form1;

extern bool flag_port;
extern bool flag_stroka;
extern bool flag_com_stroka;
extern bool flag_font;
extern bool flag_vosklic;
extern std::string port_nomer;
extern std::array<unsigned char, 25> bufer_stroki;
extern std::int32_t nomer_stroki;
extern std::int32_t vsego_strok;
extern std::string stroka;
extern std::uint8_t tiki;
