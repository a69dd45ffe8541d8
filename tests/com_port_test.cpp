// The serial port object and its receive thread on real pseudo-terminals.
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <cstdlib>

#include "platform/comm.h"
#include "port_on_pty.h"
#include "serial/pty.h"
#include "support.h"

namespace {

using serial_test::Bytes;
using serial_test::Pty;
using test::PortOnPty;
using test::WaitUntil;

// Delivered bytes land in the window's buffer; no job runs, so perehod does nothing.
class ComPortTest : public test::WindowTest {
protected:
    std::unique_ptr<TComPort> Open(int number) { return std::make_unique<TComPort>(number, 4800); }
    bool WaitForCount(int count) { return WaitUntil([&] { return form->priem_count >= count; }); }
};

TEST_F(ComPortTest, EveryByteValuePassesUnchangedBothWays) {
    PortOnPty line(5);
    auto port = Open(5);
    EXPECT_EQ(port->DeviceName(), "\\\\.\\COM5");
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);

    port->Write(std::span(all.data(), 128), 128);
    port->Write(std::span(all.data() + 128, 128), 128);
    EXPECT_EQ(line.pty.PeerRead(256), all) << "program to register";

    // Back in pieces the reply buffer holds, each write rewinding it.
    for (std::size_t start = 0; start < all.size(); start += 20) {
        Bytes piece(all.begin() + start, all.begin() + std::min<std::size_t>(start + 20, all.size()));
        port->Write(std::span<const unsigned char>(), 0);
        EXPECT_EQ(priem_pos, 0);
        form->priem_count = 0;
        line.pty.PeerWrite(piece);
        ASSERT_TRUE(WaitForCount(static_cast<int>(piece.size())));
        EXPECT_EQ(Bytes(form->otvet.begin(), form->otvet.begin() + piece.size()), piece) << "from byte " << start;
        EXPECT_EQ(priem_pos, static_cast<int>(piece.size()));
    }
}

TEST_F(ComPortTest, OpenFailures) {
    PortOnPty line(6);
    auto held = Open(6);
    for (int number : {6, 0, 199}) {  // already open; no COM0; nothing behind COM199
        try {
            Open(number);
            ADD_FAILURE() << "COM" << number << " opened";
        } catch (const EComPortError& error) {
            EXPECT_EQ(error.Message(), "Ошибка подключения  COM порта") << number;
        }
    }
}

TEST_F(ComPortTest, ABatchIsAppendedAndNothingPassesTheBufferEnd) {
    PortOnPty line(7);
    auto port = Open(7);
    line.pty.PeerWrite({'o'});
    ASSERT_TRUE(WaitForCount(1));
    EXPECT_EQ(form->otvet[0], 'o');
    EXPECT_EQ(priem_pos, 1);
    EXPECT_EQ(priem_last, 1);
    line.pty.PeerWrite({'x', 'y'});
    ASSERT_TRUE(WaitForCount(3));
    EXPECT_EQ(form->otvet[1], 'x') << "the second batch follows the first";
    EXPECT_EQ(form->otvet[2], 'y');
    EXPECT_EQ(priem_pos, 3);

    // Far more than both buffers: all of it counted and read, only 20 bytes stored.
    Bytes flood = serial_test::Pattern(5000);
    line.pty.PeerWrite(flood);
    ASSERT_TRUE(WaitForCount(3 + 5000));
    EXPECT_EQ(form->priem_count, 5003);
    EXPECT_EQ(priem_pos, 20);
    EXPECT_LE(priem_last, 600) << "a read never asks for more than the receive buffer holds";
    EXPECT_EQ(Bytes(form->otvet.begin() + 3, form->otvet.end()), Bytes(flood.begin(), flood.begin() + 17));
}

TEST_F(ComPortTest, DestroyDuringAWaitAndReopenAtOnce) {
    PortOnPty line(8);
    for (int round = 0; round < 200; ++round) {
        auto port = Open(8);
        port.reset();
    }
    auto port = Open(8);
    line.pty.PeerWrite({'o'});
    EXPECT_TRUE(WaitForCount(1)) << "the last of many ports still receives";
}

TEST_F(ComPortTest, DestroyFromInsideADelivery) {
    PortOnPty line(9);
    form->port = Open(9);
    flag_port = true;
    // A job waiting for the last frame's reply: the reply ends it and frees the port.
    flag_com_stroka = true;
    nomer_stroki = vsego_strok = 1;
    line.pty.PeerWrite({'o'});
    ASSERT_TRUE(WaitUntil([&] { return !form->port; }));
    EXPECT_EQ(form->Edit2->Text(), "Текст полностью напечатан.");
    auto again = Open(9);
    line.pty.PeerWrite({'o', 'o'});
    test::Pump(std::chrono::milliseconds(50));
    EXPECT_EQ(form->priem_count, 2) << "only the new port delivers";
}

TEST_F(ComPortTest, AHangUpEndsTheReceiveThreadSilently) {
    PortOnPty line(10);
    auto port = Open(10);
    ASSERT_TRUE(port->ReceiveThreadRunning());
    line.pty.CloseMaster();
    EXPECT_TRUE(WaitUntil([&] { return !port->ReceiveThreadRunning(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing is shown";
    EXPECT_THROW(port->Write(std::span(bufer_stroki), 1), EComPortError);
    EXPECT_EQ(priem_pos, 0) << "rewound before the write failed";
    port.reset();  // the ended thread is left alone
}

// A real device whose writes the test can make fail from the n-th on.
class RefusingWrites : public platform::SerialDevice {
public:
    RefusingWrites(std::unique_ptr<SerialDevice> real, int refuse_from) : real_(std::move(real)), refuse_from_(refuse_from) {}
    bool GetSettings(platform::LineSettings& s) override { return real_->GetSettings(s); }
    bool SetSettings(const platform::LineSettings& s) override { return real_->SetSettings(s); }
    bool Purge() override { return real_->Purge(); }
    bool ArmReceiveEvent() override { return real_->ArmReceiveEvent(); }
    platform::WaitResult Wait() override { return real_->Wait(); }
    bool QueuedCount(std::uint32_t& count) override { return real_->QueuedCount(count); }
    bool Read(unsigned char* data, std::uint32_t size, std::uint32_t& got) override { return real_->Read(data, size, got); }
    bool Write(const unsigned char* data, std::uint32_t size) override {
        return ++writes_ < refuse_from_ && real_->Write(data, size);
    }
    void Close() override { real_->Close(); }

private:
    std::unique_ptr<SerialDevice> real_;
    int refuse_from_;
    int writes_ = 0;
};

class RefusedWrites : public ComPortTest {
protected:
    void Refuse(int from) {
        platform::SerialDevice::ReplaceOpenForTests([from](const std::string& name) -> std::unique_ptr<platform::SerialDevice> {
            auto real = platform::SerialDevice::OpenDevice(name);
            if (!real) return nullptr;
            return std::make_unique<RefusingWrites>(std::move(real), from);
        });
    }
    void TearDown() override {
        platform::SerialDevice::ReplaceOpenForTests(nullptr);
        ComPortTest::TearDown();
    }
};

TEST_F(RefusedWrites, TheFirstWriteIsReportedAndTheJobEndsByItsTimeOut) {
    PortOnPty line(1);
    Refuse(1);
    QString report;
    std::string status_in_box;
    test::WhenModal<QMessageBox>([&](QMessageBox* box) {
        report = box->text();
        EXPECT_TRUE(flag_font) << "still awaiting the command's reply";
        form->Timer1Timer();
        form->Timer1Timer();
        form->Timer1Timer();
        status_in_box = form->Edit2->Text();
        box->button(QMessageBox::Ok)->click();
    });
    form->Button3->Click();
    EXPECT_EQ(report, "Error writing port \\\\.\\COM1.");
    EXPECT_EQ(status_in_box, "Нет ответа от KKM.");
    EXPECT_FALSE(form->port);
}

TEST_F(RefusedWrites, AWriteRefusedInsideAStepEndsTheReceiveThreadSilently) {
    PortOnPty line(1);
    Refuse(2);
    form->Button3->Click();
    ASSERT_EQ(line.pty.PeerRead(1), Bytes{0x99});
    line.pty.PeerWrite({'o'});  // the font selector's write is refused inside this delivery
    ASSERT_TRUE(WaitUntil([&] { return form->port && !form->port->ReceiveThreadRunning(); }));
    EXPECT_TRUE(flag_stroka) << "armed before the write, so the time-out ends the job";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    line.pty.PeerWrite({'o'});
    test::Pump(std::chrono::milliseconds(50));
    EXPECT_EQ(form->priem_count, 0) << "no reply reaches the job any more";
    form->Timer1Timer();
    form->Timer1Timer();
    form->Timer1Timer();
    EXPECT_EQ(form->Edit2->Text(), "Нет ответа от KKM.");
    EXPECT_FALSE(form->port);
}

}  // namespace
