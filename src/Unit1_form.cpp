// The stored layout of the main window: every control in order of creation.
#include "ComPort.h"
#include "Unit1.h"
#include "platform/cp1251_literal.h"

namespace {

// Sample job text: each line's first character goes out as its font selector, an empty line sends
// "*" instead. The "!ИТОГ" line has 25 characters because its "!" is left out of the frame, which
// leaves the full 24.
const char* const kSampleReceipt =
    "ООО \"ОБРАЗЕЦ ЧЕКА\"\r\n"
    " 1              =1200.00\r\n"
    " 2              =3800.00\r\n"
    "!ИТОГ            =5000.00\r\n"
    "#0009 30-05-09 11:59 О01\r\n"
    "ИНН         123456789012\r\n"
    "ККМ С de        12345678\r\n"
    "        ЭКЛЗ 0237246523\r\n"
    "        00026551 #054198\r\n"
    "\r\n"
    "\r\n"
    "\r\n"
    "\r\n"
    "\r\n"_cp1251;

const char* const kFileFilter = "Текстовый (*.txt)|*.txt|Любой файл (*.*)|*.*"_cp1251;

}  // namespace

TForm1::TForm1() {
    Form1 = this;
    SetCaption("ВЕРЕСК-Т   ПЕЧАТЬ ТЕКСТА v2  "_cp1251);
    SetFont({"MS Sans Serif", 11});
    SetFixedSingleBorder();
    SetCenteredOnScreen();

    // Bounds are left, top, width, height in 96-DPI layout pixels: Edit2 ends at 50 + 382 = 432,
    // two short of the client width of 434.
    Label3 = NewLabel({288, 160, 50, 13}, "СОМ порт"_cp1251);
    Label1 = NewLabel({48, 16, 161, 13}, "В строке не более 24 символов"_cp1251);
    Edit1 = NewEdit({2, 424, 49, 21});
    Edit1->SetButtonFaceColor();
    Edit2 = NewEdit({50, 424, 382, 21});
    Edit2->SetButtonFaceColor();
    ComboBox1 = NewComboBox({356, 160, 52, 21});
    ComboBox1->SetItemHeight(13);
    ComboBox1->SetDropDownCount(8);
    for (int item = 1; item <= 12; ++item) ComboBox1->AddItem(std::to_string(item));
    // Must match the initial port_nomer, "1": printing connects by port_nomer, which only
    // ComboBox1Change updates.
    ComboBox1->SetText("1");
    Button3 = NewButton({288, 224, 121, 25}, "Печать"_cp1251);
    Button5 = NewButton({288, 344, 121, 25}, "Выход"_cp1251);
    Memo1 = NewMemo({16, 40, 241, 361});
    Memo1->SetFont({"Fixedsys", 15});
    Memo1->SetVerticalScrollBar(true);
    Memo1->SetWordWrap(true);
    Memo1->SetWantReturns(true);
    Memo1->SetWantTabs(false);
    Memo1->SetHint("Образец чека можно редактировать."_cp1251);
    Memo1->SetText(kSampleReceipt);
    SetTabOrder({Edit1, Edit2, ComboBox1, Button3, Button5, Memo1});

    MainMenu1 = NewMainMenu();
    N1 = MainMenu1->AddItem("Образец чека"_cp1251);
    N2 = N1->AddItem("Открыть"_cp1251);
    N3 = N1->AddItem("Сохранить"_cp1251);

    OpenDialog1 = NewOpenDialog();
    OpenDialog1->FileName = "*.txt";
    OpenDialog1->Filter = kFileFilter;
    SaveDialog1 = NewSaveDialog();
    SaveDialog1->FileName = "*.txt";
    SaveDialog1->Filter = kFileFilter;

    Timer1 = NewTimer();
    // One tick a second; the third without a reply ends the job, as zhdat_otveta zeroes tiki
    // before each transmission.
    Timer1->SetInterval(1000);

    SetClientSize(434, 447);

    // Handlers are attached last, so nothing set above can call one before the controls exist.
    OnShow = [this] { FormShow(); };
    OnClose = [this] { FormClose(); };
    ComboBox1->OnChange = [this] { ComboBox1Change(); };
    Button3->OnClick = [this] { Button3Click(); };
    Button5->OnClick = [this] { Button5Click(); };
    N2->OnClick = [this] { N2Click(); };
    N3->OnClick = [this] { N3Click(); };
    // The timer is created running: it starts here and FormShow stops it before any tick.
    Timer1->SetOnTimer([this] { Timer1Timer(); });
}

TForm1::~TForm1() {
    // Closing the port stops the receive thread without waiting for it; a batch still in flight is
    // dropped by DeliverReply, which checks for termination and a null Form1.
    port.reset();
    if (Form1 == this) Form1 = nullptr;
}
