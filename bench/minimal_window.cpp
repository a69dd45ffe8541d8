// Built without the program's CP1251 execution character set: these literals are UTF-8.
#include "minimal_window.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>

namespace bench {

std::unique_ptr<QMainWindow> MakeMinimalWindow() {
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QString::fromUtf8("Печать текста"));
    auto* client = new QWidget(window.get());
    client->setFixedSize(434, 447);
    window->setCentralWidget(client);

    auto* port_label = new QLabel(QString::fromUtf8("СОМ порт"), client);
    port_label->move(288, 160);
    auto* hint_label = new QLabel(QString::fromUtf8("В строке не более 24 символов"), client);
    hint_label->move(48, 16);
    auto* port_edit = new QLineEdit(client);
    port_edit->setGeometry(2, 424, 49, 21);
    auto* status_edit = new QLineEdit(client);
    status_edit->setGeometry(50, 424, 382, 21);
    auto* ports = new QComboBox(client);
    ports->setEditable(true);
    for (int item = 1; item <= 12; ++item) ports->addItem(QString::number(item));
    ports->setGeometry(356, 160, 52, 21);
    auto* print = new QPushButton(QString::fromUtf8("Печать"), client);
    print->setGeometry(288, 224, 121, 25);
    auto* quit = new QPushButton(QString::fromUtf8("Выход"), client);
    quit->setGeometry(288, 344, 121, 25);
    auto* memo = new QPlainTextEdit(client);
    memo->setGeometry(16, 40, 241, 361);
    QStringList lines = {QString::fromUtf8("ООО \"ОБРАЗЕЦ ЧЕКА\""), " 1              =1200.00",
                         " 2              =3800.00", QString::fromUtf8("!ИТОГ            =5000.00"),
                         QString::fromUtf8("#0009 30-05-09 11:59 О01"), QString::fromUtf8("ИНН         123456789012"),
                         QString::fromUtf8("ККМ С de        12345678"), QString::fromUtf8("        ЭКЛЗ 0237246523"),
                         "        00026551 #054198"};
    while (lines.size() < 14) lines << QString();
    memo->setPlainText(lines.join('\n'));

    QMenu* menu = window->menuBar()->addMenu(QString::fromUtf8("Образец чека"));
    menu->addAction(QString::fromUtf8("Открыть"));
    menu->addAction(QString::fromUtf8("Сохранить"));
    return window;
}

}  // namespace bench
