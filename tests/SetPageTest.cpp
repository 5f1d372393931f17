// The set-up page against a pseudo-terminal that answers like a sensor, the notices with the
// port closed, and the decode tool window.

#include "ScriptedPrompts.h"
#include "TestSupport.h"

#include "app/QMXDlg.h"
#include "decode/DecodeDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

std::string Text(const TBytes& Bytes) {
    return std::string(Bytes.begin(), Bytes.end());
}

// Each test starts with the set-up page already open. The ini file maps COM7 to the
// pseudo-terminal's slave end, so the scripted answer "port 7" leads the program to a device whose
// other end the test reads and writes through Pty.
class SetPageTest : public testing::Test {
protected:
    SetPageTest() {
        const QString ini = QString::fromStdString((Dir / "qmx.ini").string());
        {
            // The inner block ends the life of this QSettings object, whose destructor writes
            // pending values to disk. The form built below can then find the entry in the file.
            QSettings settings(ini, QSettings::IniFormat);
            settings.setValue("Ports/COM7", QString::fromStdString(Pty.SlavePath()));
        }
        // Queued before the form exists, so the answer is ready whenever the form asks for a port.
        // The 7 must match the COM7 entry above.
        Prompts.PortAnswers.push_back({7, 115200});
        W = std::make_unique<TfrmQMX>(Prompts, ini);
        W->btnSetPageClick();
    }

    // Clicks Button and returns the line the sensor receives.
    std::string Sent(QPushButton* Button, size_t Expected) {
        Button->click();
        return Text(Pty.Read(Expected, 2000));
    }

    // The order matters: members are destroyed from the last to the first, so W goes while the
    // prompts and the terminal it uses still exist. The constructor likewise needs Dir and Pty
    // ready.
    TTempDir Dir;
    TPty Pty;
    TScriptedPrompts Prompts;
    std::unique_ptr<TfrmQMX> W;
};

TEST_F(SetPageTest, EveryButtonSendsItsLine) {
    ASSERT_EQ(W->nbMain->currentIndex(), 1);
    EXPECT_EQ(Sent(W->btnRead, 5), "#RS\r\n");
    EXPECT_EQ(W->EditSendLaser->text(), "#RS");
    EXPECT_EQ(Sent(W->btnSaveSet, 5), "#SU\r\n");
    // The two limits are entered the wrong way round on purpose. The line sent puts the smaller
    // first, so 1500 and 30 go out as "30,1500".
    W->edtMin->setText("1500");
    W->edtMax->setText("30");
    EXPECT_EQ(Sent(W->btnMinMax, 14), "#D12 30,1500\r\n");
    EXPECT_EQ(W->EditSendLaser->text(), "#D12 30,1500");
    EXPECT_EQ(W->edtMin->text(), "1500"); // the boxes keep what was typed
    W->edtAverage->setText("-5");
    EXPECT_EQ(Sent(W->btnAverage, 8), "#PO -5\r\n");
    // The numbers sent are the item indexes: 1 and 3 here give "#D56 1,3".
    W->cbbDO1->setCurrentIndex(1);
    W->cbbDO2->setCurrentIndex(3);
    EXPECT_EQ(Sent(W->btnTrigType, 10), "#D56 1,3\r\n");
    // Nothing was typed for this button, so 100 and 300 are what its boxes hold from the start.
    EXPECT_EQ(Sent(W->btnTrigDistance, 14), "#D34 100,300\r\n");
    W->edtTrigTime->setText("2000");
    EXPECT_EQ(Sent(W->btnTrigTime, 10), "#DT 2000\r\n");
    // Typed commands go out in capitals.
    W->EditSendLaser->setText("#st");
    EXPECT_EQ(Sent(W->btnSendLazser, 5), "#ST\r\n");
    EXPECT_TRUE(Prompts.Messages.isEmpty());
}

TEST_F(SetPageTest, ChecksRefuseBeforeAnythingIsSent) {
    W->btnBandClick(); // "9600" is shown, but no item is selected yet
    EXPECT_EQ(Prompts.Messages.last(), "必须选择正确的波特率!");
    // One below the lower limit of 10. The "x" further down takes a different path, with its own
    // message for text that is not a number.
    W->edtTrigTime->setText("9");
    W->show();
    W->btnTrigTimeClick();
    EXPECT_EQ(Prompts.Messages.last(), "触发时长为10~2000MS!");
    W->edtTrigTime->setText("x");
    W->btnTrigTimeClick();
    EXPECT_EQ(Prompts.Messages.last(), "输入必须为数字!");
    W->EditSendLaser->clear();
    W->btnSendLazserClick();
    // One wait of 300 covers all the refused clicks above, including the empty command line, so a
    // line sent by any of them would show up here.
    EXPECT_TRUE(Pty.Read(1, 300).empty());
    EXPECT_EQ(W->EditSendLaser->text(), "");

    W->cbbBand->setCurrentIndex(W->cbbBand->findText("115200"));
    EXPECT_EQ(Sent(W->btnBand, 12), "#BR 115200\r\n");
}

TEST_F(SetPageTest, ReadSettingsFillsThePage) {
    W->btnReadClick();
    // Takes the request off the terminal first and proves it went out before the test answers it.
    ASSERT_EQ(Text(Pty.Read(5)), "#RS\r\n");
    const TBytes reply = Ascii("#RSBA,38400\r\n#RSAV,16\r\n#RSOT,5\r\n#RSDT,250\r\n#RSDIS,40,2500\r\n"
                               "#RSDO1,120,360\r\n#RSDO2,1,3\r\nabc\r\n");
    Pty.Write(reply);
    // The handler is called by hand below, so every byte of the reply must have been counted by
    // the port first. Otherwise the checks could run on half a reply.
    ASSERT_TRUE(WaitUntil([&] { return W->ComPort->GetRxTotal() == static_cast<int64_t>(reply.size()); }));
    W->tmrComportTimer();
    EXPECT_EQ(W->cbbBand->currentText(), "38400");
    EXPECT_EQ(W->edtAverage->text(), "16");
    EXPECT_EQ(W->Cycle.OutputType, 5);
    EXPECT_EQ(W->edtTrigTime->text(), "250");
    EXPECT_EQ(W->edtMin->text(), "40");
    EXPECT_EQ(W->edtMax->text(), "2500");
    EXPECT_EQ(W->edtTrigStart->text(), "120");
    EXPECT_EQ(W->edtTrigEnd->text(), "360");
    // The #RSDO2 line fills both boxes: its first number, 1, selects in cbbDO1 and its second, 3,
    // in cbbDO2.
    EXPECT_EQ(W->cbbDO1->currentText(), "常闭");
    EXPECT_EQ(W->cbbDO2->currentText(), "负脉冲");
    EXPECT_EQ(W->mmoLog->toPlainText().split('\n').size(), 7); // "abc" is not shown
    EXPECT_EQ(W->Cycle.NodeCount, 0);                          // replies are not decoded
}

TEST_F(SetPageTest, NumbersWiderThan32BitsLeaveTheFieldsAsTheyWere) {
    // 4294967296 is 2^32, the first value that needs 33 bits, and 4294967295 is the last that fits
    // in 32. The pair tests both sides of the limit.
    const TBytes reply = Ascii("#RSDT,99999999999\r\n#RSDIS,30,4294967296\r\n#RSAV,4294967295\r\n");
    Pty.Write(reply);
    ASSERT_TRUE(WaitUntil([&] { return W->ComPort->GetRxTotal() == static_cast<int64_t>(reply.size()); }));
    W->tmrComportTimer();
    EXPECT_EQ(W->edtTrigTime->text(), "100");
    EXPECT_EQ(W->edtMin->text(), "30");
    EXPECT_EQ(W->edtMax->text(), "1500");
    EXPECT_EQ(W->edtAverage->text(), "4294967295"); // still fits
    // The log shows the lines as received, even where a number in them was refused.
    EXPECT_EQ(W->mmoLog->toPlainText(), "#RSDT,99999999999\n#RSDIS,30,4294967296\n#RSAV,4294967295");
}

TEST_F(SetPageTest, BaudBoxTakesTypedTextAsTyped) {
    W->show();
    W->activateWindow(); // completion works only in the focused box
    ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
    QLineEdit* typed = W->cbbBand->lineEdit();
    typed->setFocus();
    // "11520" is the beginning of the listed 115200, so a completing box would turn it into that
    // rate. "9600" is itself in the list and comes last, for the index check after the loop.
    for (const char* text : {"1200", "11520", "9600"}) {
        typed->clear();
        QTest::keyClicks(typed, text);
        QTest::keyClick(typed, Qt::Key_Return);
        EXPECT_EQ(W->cbbBand->currentText(), text);
        // An editable combo box can insert its text as a new item on Enter; the count shows that
        // this one does not.
        EXPECT_EQ(W->cbbBand->count(), 7) << text;
    }
    EXPECT_EQ(W->cbbBand->currentIndex(), 0); // Enter on a listed rate selects it
    EXPECT_EQ(Sent(W->btnBand, 10), "#BR 9600\r\n");
}

TEST_F(SetPageTest, PortClosedOnThePageGivesOneNoticePerClick) {
    W->ClosePort();
    for (QPushButton* b : {W->btnRead, W->btnSaveSet, W->btnMinMax, W->btnAverage, W->btnBand,
                           W->btnTrigDistance, W->btnTrigType, W->btnTrigTime})
        b->click();
    // A ninth click, yet only eight lines are expected below: this button adds no notice of its
    // own here.
    W->btnSendLazser->click();
    const QStringList lines = W->mmoLog->toPlainText().split('\n');
    EXPECT_EQ(lines.size(), 8);
    for (const QString& line : lines)
        EXPECT_EQ(line, "必须先打开一号机才能校验！");
    EXPECT_TRUE(Prompts.Messages.isEmpty());
}

TEST_F(SetPageTest, DecodeToolFromThePopUpMenu) {
    // Set before the menu entry is triggered, because the checks run while the dialog is up. The
    // cast relies on this entry opening a TfrmDecode.
    Prompts.OnModal = [this](QDialog& Dialog) {
        auto& tool = static_cast<TfrmDecode&>(Dialog);
        EXPECT_TRUE(tool.mmo1->toPlainText().startsWith("//校验函数"));
        tool.btn3Bytes->click();
        EXPECT_TRUE(tool.mmo1->toPlainText().endsWith("解析距离:159"));
        tool.btn4Bytes->click();
        EXPECT_TRUE(tool.mmo1->toPlainText().endsWith("解析距离:18 角度 0"));
        tool.edt1->setText("70 0G 9F");
        tool.btn3Bytes->click(); // unreadable: nothing changes
        EXPECT_TRUE(tool.mmo1->toPlainText().endsWith("解析距离:18 角度 0"));
        // Only one blank, so there are two pieces instead of three, and this time the user gets a
        // message.
        tool.edt1->setText("7001 9F");
        tool.btn3Bytes->click();
        EXPECT_EQ(Prompts.Messages.last(), "三个字节用空格隔开");
        tool.btn1->click();
        EXPECT_TRUE(tool.mmo1->toPlainText().startsWith("//校验函数"));
    };
    W->mniDecode->trigger();
    // Also guards the checks above: had no dialog been opened, the lambda would never have run and
    // its checks would have passed unnoticed.
    EXPECT_EQ(Prompts.Modal, QStringList{"Korvel激光数据解析工具"});
}

} // namespace
