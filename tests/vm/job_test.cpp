// Whole print jobs by the real window on the guest's lines as the kernel booted them,
// with veresk-emu as the register at the host's end.
#include <QComboBox>
#include <QLineEdit>
#include <QElapsedTimer>

#include <sstream>

#include "../register_stream.h"
#include "../support.h"
#include "control_line.h"
#include "line_fixture.h"

namespace {

using test::kSampleLines;
using test::Transmissions;
using vm::LineUnderTest;

const char kDoneText[] = "Текст полностью напечатан.";
const char kNoReplyText[] = "Нет ответа от KKM.";
// As texts, so that a failure shows them readably.
QString Done() { return platform::qt::ToQt(kDoneText); }
QString NoReply() { return platform::qt::ToQt(kNoReplyText); }
const std::vector<std::string> kTwoLines = {"first", "second"};

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// Every line of the register's error output that reports something wrong with the line:
// settings, early bytes, unexpected bytes. Its start and its summary are not.
std::vector<std::string> Complaints(const std::string& errors) {
    std::vector<std::string> complaints;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);) {
        const bool start = line.find(" -> /dev/") != std::string::npos;
        const bool summary = line.find(" transmissions, 0 unexpected bytes") != std::string::npos &&
                             line.find("early") == std::string::npos;
        if (!start && !summary) complaints.push_back(line);
    }
    return complaints;
}

class RealLineJob : public test::WindowTest, public ::testing::WithParamInterface<LineUnderTest> {
protected:
    void SetUp() override {
        vm::RestoreBootSettings(line());
        test::WindowTest::SetUp();
        test::Retype(test::Widget<QComboBox>(form->ComboBox1)->lineEdit(), QString::number(line().com));
        // Else the jobs would go to COM1, the guest's console.
        ASSERT_EQ(port_nomer, std::to_string(line().com));
    }
    const LineUnderTest& line() const { return GetParam(); }

    // One job of `lines`; the status it ended with, or the last status seen after the limit.
    QString Print(const std::vector<std::string>& lines, qint64* elapsedMs = nullptr) {
        form->Memo1->SetText(Join(lines));
        QElapsedTimer clock;
        clock.start();
        form->Button3->Click();
        test::WaitUntil([&] { return form->Edit2->Text() == kDoneText || form->Edit2->Text() == kNoReplyText; },
                        std::chrono::seconds(20));
        if (elapsedMs) *elapsedMs = clock.elapsed();
        EXPECT_FALSE(form->port) << "the job is over";
        return platform::qt::ToQt(form->Edit2->Text());
    }

    vm::RegisterRun StopRegister() {
        vm::RegisterRun run = vm::host::StopRegister(line().name);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(Complaints(run.errors), std::vector<std::string>{}) << run.errors;
        return run;
    }

    vm::PortEntry entry_{GetParam()};
};

TEST_P(RealLineJob, TheSampleReceiptPrintsByteForByte) {
    vm::host::StartRegister(line().name);
    EXPECT_EQ(Print(kSampleLines), Done());
    const vm::RegisterRun run = StopRegister();
    EXPECT_EQ(run.received, Transmissions(kSampleLines));
    EXPECT_NE(run.printed.find("=5000.00"), std::string::npos) << run.printed;
}

TEST_P(RealLineJob, XonOrXoffAnsweringTheLastFrameCompletesTheJobAndTheNextPrints) {
    for (const auto& start : vm::kStarts) {
        for (const char* reply : {"11", "13"}) {
            SCOPED_TRACE(std::string(start.what) + ", reply " + reply);
            vm::RestoreBootSettings(line(), start.inputFlagsOn);
            // Two lines are six transmissions; the sixth is the last frame.
            vm::host::StartRegister(line().name, {"--reply-at", std::string("6=") + reply});
            EXPECT_EQ(Print(kTwoLines), Done());
            EXPECT_EQ(Print(kSampleLines), Done()) << "the job after it";
            const vm::RegisterRun run = StopRegister();
            EXPECT_EQ(run.received, Transmissions(kTwoLines) + Transmissions(kSampleLines));
        }
    }
}

TEST_P(RealLineJob, XonOrXoffAsAWrongReplyEndsTheJobAtOnceAndTheNextPrints) {
    const struct {
        int transmission;
        std::size_t received;  // bytes the register has when the job ends
    } steps[] = {{1, 1}, {2, 2}, {3, 26}};  // the line command, the font selector, a frame
    for (const char* reply : {"11", "13"}) {
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string("reply ") + reply + " to transmission " + std::to_string(step.transmission));
            vm::RestoreBootSettings(line());
            vm::host::StartRegister(line().name,
                                    {"--reply-at", std::to_string(step.transmission) + "=" + reply});
            qint64 elapsed = 0;
            EXPECT_EQ(Print(kTwoLines, &elapsed), NoReply());
            // The reply time-out needs three ticks of a second; a reply is judged on arrival.
            EXPECT_LT(elapsed, 2000) << "the reply was not seen; the job ran into its time-out";
            EXPECT_EQ(StopRegister().received, Transmissions(kTwoLines).substr(0, step.received));
            // A register that answered wrongly waits for the rest of its line, so the next
            // job gets one of its own; the port is the same, and must not be held up.
            vm::host::StartRegister(line().name);
            EXPECT_EQ(Print(kSampleLines), Done()) << "the job after it";
            EXPECT_EQ(StopRegister().received, Transmissions(kSampleLines));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Vm, RealLineJob, ::testing::ValuesIn(vm::Lines()), vm::LineName);

}  // namespace
