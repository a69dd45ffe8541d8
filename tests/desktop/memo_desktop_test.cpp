// The memo on a desktop: the X selection that selecting makes and the middle button pastes,
// what it tells Qt's accessibility as it changes, and what a screen reader reads of it over
// the accessibility bus.
#include <QAccessible>
#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMouseEvent>

#include <deque>
#include <functional>
#include <vector>

#include "platform/qt/memo.h"
#include "support.h"

namespace {

using platform::qt::MemoView;
using platform::qt::ToQt;
using test::Widget;
using test::WindowTest;

void MiddleClick(QWidget* viewport, QPoint at) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), Qt::MiddleButton,
                          type == QEvent::MouseButtonPress ? Qt::MiddleButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
}

// A screen reader starting: it tells the session that one is there, and Qt's bridge
// comes up on the accessibility bus.
bool ScreenReaderOn() {
    QDBusMessage set = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
    set.setArguments({"org.a11y.Status", "ScreenReaderEnabled", QVariant::fromValue(QDBusVariant(true))});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(set, QDBus::Block, 20000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        ADD_FAILURE() << reply.errorMessage().toStdString();
        return false;
    }
    return test::WaitUntil([] { return QAccessible::isActive(); }, std::chrono::seconds(20));
}

QString XSelection() { return QGuiApplication::clipboard()->text(QClipboard::Selection); }

// Whatever selects by keyboard offers the selection to the other programs, as the mouse does.
TEST_F(WindowTest, SelectingByKeyboardSetsTheXSelection) {
    auto* memo = Widget<MemoView>(form->Memo1);
    ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection());
    form->Memo1->SetFocus();
    struct Case {
        const char* name;
        std::function<void()> select;
        QString expected;
    };
    const Case cases[] = {
        {"Shift+Right", [&] { for (int i = 0; i < 3; ++i) test::Key(memo, Qt::Key_Right, Qt::ShiftModifier); },
         QString::fromUtf16(u"Ито")},
        {"Shift+End", [&] { test::Key(memo, Qt::Key_End, Qt::ShiftModifier); }, QString::fromUtf16(u"Итого =1200.00")},
        {"Shift+Down", [&] { test::Key(memo, Qt::Key_Down, Qt::ShiftModifier); }, QString::fromUtf16(u"Итого =1200.00\n")},
        {"Ctrl+A", [&] { test::Key(memo, Qt::Key_A, Qt::ControlModifier); }, QString::fromUtf16(u"Итого =1200.00\nИНН")},
        {"Select All of the menu", [&] { memo->selectAll(); }, QString::fromUtf16(u"Итого =1200.00\nИНН")},
    };
    for (const Case& c : cases) {
        form->Memo1->SetText("Итого =1200.00\r\nИНН");
        QGuiApplication::clipboard()->setText("another program's", QClipboard::Selection);
        c.select();
        EXPECT_EQ(XSelection(), c.expected) << c.name;
    }
}

// The middle button pastes the X selection where it is pressed; with nothing selected
// anywhere, it changes nothing and leaves nothing to undo.
TEST_F(WindowTest, TheMiddleButtonPastesTheXSelection) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetFocus();
    form->Memo1->SetText("Итого =1200.00");
    test::Key(memo, Qt::Key_End, Qt::ControlModifier);
    test::Type(memo, "0");
    test::Key(memo, Qt::Key_Home, Qt::ShiftModifier);
    ASSERT_EQ(XSelection(), QString::fromUtf16(u"Итого =1200.000"));
    MiddleClick(memo->viewport(), memo->caretRect(0).center());
    EXPECT_EQ(form->Memo1->Text(), "Итого =1200.000Итого =1200.000");

    QGuiApplication::clipboard()->clear(QClipboard::Selection);
    ASSERT_TRUE(test::WaitUntil([] { return XSelection().isEmpty(); }));
    MiddleClick(memo->viewport(), memo->caretRect(3).center());
    EXPECT_EQ(form->Memo1->Text(), "Итого =1200.000Итого =1200.000");
    test::Key(memo, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(form->Memo1->Text(), "Итого =1200.000") << "the paste is undone, not an empty step";
}

// What the memo tells Qt's accessibility as it changes: the text changed where and how,
// the caret moved, the selection made and gone.
QObject* watched = nullptr;

struct Heard {
    QAccessible::Event type;
    int position;
    QString removed, inserted;
    bool operator==(const Heard&) const = default;
};

TEST_F(WindowTest, TheMemoTellsAScreenReaderOfEachChange) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetFocus();
    form->Memo1->SetText("Итого");
    memo->setCaretPosition(5);
    ASSERT_TRUE(ScreenReaderOn());
    static std::vector<Heard> events;
    events.clear();
    watched = memo;
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (event->object() != watched) return;
        Heard h{event->type(), -1, {}, {}};
        if (event->type() == QAccessible::TextUpdated) {
            auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            h = {event->type(), update->changePosition(), update->textRemoved(), update->textInserted()};
        } else if (event->type() == QAccessible::TextCaretMoved) {
            h.position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
        } else if (event->type() == QAccessible::TextSelectionChanged) {
            h.position = static_cast<QAccessibleTextSelectionEvent*>(event)->selectionStart();
        }
        events.push_back(h);
    });
    struct Restore {
        QAccessible::UpdateHandler previous;
        ~Restore() { QAccessible::installUpdateHandler(previous); }
    } restore{previous};

    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<Heard> expected;  // among what is heard
    };
    const QString sum = QString::fromUtf16(u"Итого");
    const Case cases[] = {
        {"typing", [&] { test::Type(memo, "1"); },
         {{QAccessible::TextUpdated, 5, "", "1"}, {QAccessible::TextCaretMoved, 6, {}, {}}}},
        {"Backspace", [&] { test::Key(memo, Qt::Key_Backspace); }, {{QAccessible::TextUpdated, 5, "1", ""}}},
        {"Home", [&] { test::Key(memo, Qt::Key_Home); }, {{QAccessible::TextCaretMoved, 0, {}, {}}}},
        {"a selection made", [&] { test::Key(memo, Qt::Key_End, Qt::ShiftModifier); },
         {{QAccessible::TextSelectionChanged, 0, {}, {}}, {QAccessible::TextCaretMoved, 5, {}, {}}}},
        {"the selection gone", [&] { test::Key(memo, Qt::Key_Right); }, {{QAccessible::TextSelectionChanged, -1, {}, {}}}},
        {"undo", [&] { test::Key(memo, Qt::Key_Z, Qt::ControlModifier); }, {{QAccessible::TextUpdated, 5, "", "1"}}},
        {"a new text", [&] { form->Memo1->SetText("Сдача"); },
         {{QAccessible::TextUpdated, 0, sum + "1", QString::fromUtf16(u"Сдача")}, {QAccessible::TextCaretMoved, 0, {}, {}}}},
    };
    for (const Case& c : cases) {
        events.clear();
        c.act();
        for (const Heard& e : c.expected)
            EXPECT_TRUE(std::find(events.begin(), events.end(), e) != events.end())
                << c.name << ": event " << e.type << " at " << e.position << " not heard";
    }
}

// ---- Over the accessibility bus, as a screen reader reads the window ----

// A call answered by this process's own bridge: sent without blocking, waited for with
// the event loop running, so that the bridge can answer.
QDBusMessage Call(const QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    QDBusPendingCall pending = bus.asyncCall(call, 10000);
    test::WaitUntil([&] { return pending.isFinished(); });
    return pending.reply();
}

QVariant Property(const QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                  const QString& name) {
    const QDBusMessage reply =
        Call(bus, service, path, "org.freedesktop.DBus.Properties", "Get", {interface, name});
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments()[0].value<QDBusVariant>().variant();
}

struct Node {
    QString service;
    QString path;
};

std::vector<Node> Children(const QDBusConnection& bus, const Node& node) {
    std::vector<Node> children;
    const QDBusMessage reply = Call(bus, node.service, node.path, "org.a11y.atspi.Accessible", "GetChildren");
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return children;
    const QDBusArgument list = reply.arguments()[0].value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        Node child;
        QDBusObjectPath path;
        list.beginStructure();
        list >> child.service >> path;
        list.endStructure();
        child.path = path.path();
        children.push_back(child);
    }
    list.endArray();
    return children;
}

TEST_F(WindowTest, AScreenReaderReadsTheReceiptOverTheAccessibilityBus) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetText("Хлеб 1\r\n" + std::string(30, 'x') + "\r\nИтого =1200.00\r\n");
    memo->setCaretPosition(3);
    ASSERT_TRUE(ScreenReaderOn());
    // Where the accessibility bus is, as every reader asks the session bus.
    const QDBusMessage where = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"), QDBus::Block, 20000);
    ASSERT_EQ(where.type(), QDBusMessage::ReplyMessage) << where.errorMessage().toStdString();
    const QString address = where.arguments().value(0).toString();
    struct Reader {
        QDBusConnection bus;
        ~Reader() { QDBusConnection::disconnectFromBus("screen reader"); }
    } reader{QDBusConnection::connectToBus(address, "screen reader")};
    ASSERT_TRUE(reader.bus.isConnected()) << address.toStdString();

    // From the registry's desktop down to the object named as the memo's label names it.
    const QString label = ToQt(form->Label1->Text());
    Node found;
    ASSERT_TRUE(test::WaitUntil([&] {
        std::deque<Node> queue{{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}};
        for (int visited = 0; !queue.empty() && visited < 500; ++visited) {
            const Node node = queue.front();
            queue.pop_front();
            if (node.service != "org.a11y.atspi.Registry" &&
                Property(reader.bus, node.service, node.path, "org.a11y.atspi.Accessible", "Name").toString() == label &&
                Call(reader.bus, node.service, node.path, "org.a11y.atspi.Accessible", "GetRoleName").arguments().value(0) !=
                    "label") {
                found = node;
                return true;
            }
            for (const Node& child : Children(reader.bus, node)) queue.push_back(child);
        }
        return false;
    }, std::chrono::seconds(20))) << "no object but the label named «" << label.toStdString() << "» in the tree";

    const auto ask = [&](const QString& interface, const QString& method, const QVariantList& arguments = {}) {
        return Call(reader.bus, found.service, found.path, interface, method, arguments);
    };
    EXPECT_EQ(ask("org.a11y.atspi.Accessible", "GetRoleName").arguments().value(0).toString(), "text");
    const QStringList interfaces = ask("org.a11y.atspi.Accessible", "GetInterfaces").arguments().value(0).toStringList();
    for (const char* name : {"org.a11y.atspi.Text", "org.a11y.atspi.EditableText", "org.a11y.atspi.Value"})
        EXPECT_TRUE(interfaces.contains(name)) << name;
    EXPECT_EQ(ask("org.a11y.atspi.Text", "GetText", {0, -1}).arguments().value(0).toString(), memo->toPlainText())
        << "the receipt, read back";
    EXPECT_EQ(Property(reader.bus, found.service, found.path, "org.a11y.atspi.Text", "CaretOffset").toInt(), 3);
    // The second line on screen is the first 27 of the thirty x's.
    const QDBusMessage line = ask("org.a11y.atspi.Text", "GetTextAtOffset", {10, 5u});  // the line holding offset 10
    EXPECT_EQ(line.arguments().value(0).toString(), QString(27, u'x'));
    EXPECT_EQ(line.arguments().value(1).toInt(), 7);
}

}  // namespace
