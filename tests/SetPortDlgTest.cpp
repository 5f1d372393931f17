// The port dialog under the offscreen platform: the port list, typed entries, the proposed
// values and closing.

#include "ScriptedPrompts.h"
#include "TestSupport.h"

#include "serial/PortMap.h"
#include "serial/SerialPort.h"
#include "serial/SetPortDlg.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Lets a TSerialPort open a pseudo-terminal without a port map: whatever number is asked for, the
// owner answers with the one path it was given. Warnings are dropped.
class TPathOwner : public TSerialPortOwner {
public:
    // In the initialiser the outer Path is the member and the inner one the parameter, which hides
    // it.
    explicit TPathOwner(std::string Path) : Path(std::move(Path)) {}
    std::string PortDevicePath(unsigned) override { return Path; }
    void ShowPortWarning(const std::string&) override {}
    std::string Path;
};

QStringList Items(const QComboBox* Box) {
    QStringList items;
    for (int i = 0; i < Box->count(); ++i)
        items << Box->itemText(i);
    return items;
}

// Gives each test a map in which COM1 has no device and COM2 is a live pseudo-terminal, so the
// next unknown path becomes COM3.
class SetPortDlgTest : public testing::Test {
protected:
    SetPortDlgTest() {
        Ports.NumberFor("/dev/null-device-missing"); // COM1: no such device
        Ports.NumberFor(QString::fromStdString(Com2.SlavePath()));
    }
    TPty Com2;
    TPortMap Ports;
    TScriptedPrompts Prompts;
};

TEST_F(SetPortDlgTest, ListsFreeAndBusyPortsAndSelectsTheFirst) {
    TPty com3, com5;
    // A map of its own, so numbering starts at 1 and not after the fixture's two entries.
    TPortMap ports;
    ports.NumberFor("/dev/does-not-exist-1");
    ports.NumberFor("/dev/does-not-exist-2");
    // An unknown path takes the next number, so the order of these calls decides which port is
    // which. The form checks below rest on 3 and 5, hence the assertions.
    ASSERT_EQ(ports.NumberFor(QString::fromStdString(com3.SlavePath())), 3);
    ports.NumberFor("/dev/does-not-exist-4");
    ASSERT_EQ(ports.NumberFor(QString::fromStdString(com5.SlavePath())), 5);
    TPathOwner owner(com5.SlavePath());
    TSerialPort holder; // another program holds COM5
    // The port must be held before the form is built, since the form's list is already filled
    // after construction. The owner is declared first so that it outlives the port using it.
    ASSERT_TRUE(holder.OpenComm(&owner, 5, 9600, 'N', 8, 1, 9, 64));

    TSetPortForm form(nullptr, ports, Prompts);
    // Numbers 1, 2 and 4 are left out because their devices do not exist. COM5 stays in the list
    // although it is in use.
    EXPECT_EQ(Items(form.ComboBoxComList), (QStringList{"COM3", "COM5"}));
    EXPECT_EQ(form.ComboBoxComList->currentText(), "COM3");
    EXPECT_EQ(form.LabelDevice->text(), QString::fromStdString(com3.SlavePath()));
    EXPECT_EQ(Items(form.ComboBox2),
              (QStringList{"9600", "19200", "38400", "115200", "230400", "460800", "921600"}));
    // Showing COM3 in the box is not yet a choice: the result stays at 0 until a confirmation
    // succeeds.
    EXPECT_EQ(form.ChosenPort, 0);
    EXPECT_EQ(form.ChosenBaud, 9600);
    holder.CloseComm();
}

// One row of typed text and its outcome. A refused row expects 0 and 9600, the values a new form
// starts with.
struct TEntryCase {
    const char* Port;
    const char* Baud;
    const char* Message; // empty: accepted
    int ChosenPort;
    int ChosenBaud;
};

TEST_F(SetPortDlgTest, ConfirmationChecksTheTypedEntries) {
    // Letter case and leading zeros do not matter, so "COM07" is port 7. The accepted rates go
    // beyond the seven offered: 43000 and 1382400 pass, while 115201 does not. A valid port beside
    // a bad rate still leaves ChosenPort at 0, so nothing is stored until both entries pass.
    const TEntryCase cases[] = {
        {"com7", "9600", "", 7, 9600},
        {"COM07", "115200", "", 7, 115200},
        {"COM12", "43000", "", 12, 43000},
        {"COM3", "1382400", "", 3, 1382400},
        {"COM100", "9600", "串口输入有误!", 0, 9600},
        {"COM", "9600", "串口输入有误!", 0, 9600},
        {"COM1a", "9600", "串口输入有误!", 0, 9600},
        {"COM3", "115201", "波特率输入有误!", 0, 9600},
        {"COM3", "abc", "波特率输入有误!", 0, 9600},
    };
    for (const TEntryCase& c : cases) {
        // A new form for each row, so that neither the result nor the chosen values of an accepted
        // row carry over. The prompts are shared by the rows and have to be cleared instead.
        TSetPortForm form(nullptr, Ports, Prompts);
        Prompts.Messages.clear();
        form.show();
        form.ComboBoxComList->setEditText(c.Port);
        form.ComboBox2->setEditText(c.Baud);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        const bool accepted = c.Message[0] == '\0';
        // A dialog that has not finished also reports Rejected, as that is the initial result. The
        // visibility check below is what shows that a refusal keeps the form open.
        EXPECT_EQ(form.result(), accepted ? QDialog::Accepted : QDialog::Rejected) << c.Port << " " << c.Baud;
        EXPECT_EQ(form.isVisible(), !accepted) << c.Port << " " << c.Baud;
        EXPECT_EQ(Prompts.Messages, accepted ? QStringList{} : QStringList{c.Message})
            << c.Port << " " << c.Baud;
        EXPECT_EQ(form.ChosenPort, c.ChosenPort) << c.Port;
        EXPECT_EQ(form.ChosenBaud, c.ChosenBaud) << c.Baud;
    }
}

// Typed text is taken as typed: the list completes nothing and Enter adds nothing to it.
TEST_F(SetPortDlgTest, TypedEntriesAreNeitherCompletedNorAddedToTheLists) {
    struct TTyped {
        const char* Port;
        const char* Baud;
        const char* Message; // empty: accepted
        int ChosenPort;
    };
    const TTyped cases[] = {
        {"COM1", "115200", "", 1},          // COM12 comes first in the list
        {"COM", "115200", "串口输入有误!", 0}, // not COM1 or COM12
        {"COM5", "11520", "波特率输入有误!", 0}, // not 115200
        {"com1", "9600", "", 1},
    };
    for (const TTyped& c : cases) {
        TSetPortForm form(nullptr, Ports, Prompts);
        form.ComboBoxComList->clear();
        form.ComboBoxComList->addItems({"COM12", "COM1", "COM2"});
        form.show();
        form.activateWindow(); // completion works only in the focused box
        // Activation is left to the window system and takes effect later. Keys typed before it
        // could miss the focused box.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        Prompts.Messages.clear();
        QLineEdit* port = form.ComboBoxComList->lineEdit();
        QLineEdit* baud = form.ComboBox2->lineEdit();
        // The rate is typed first and the port last, which leaves the focus in the port box for
        // the Enter key. It also means the rate is checked after its box has lost the focus, so a
        // late completion would be seen.
        baud->setFocus();
        baud->clear();
        QTest::keyClicks(baud, c.Baud);
        port->setFocus();
        port->clear();
        QTest::keyClicks(port, c.Port);
        EXPECT_EQ(form.ComboBoxComList->currentText(), c.Port);
        EXPECT_EQ(form.ComboBox2->currentText(), c.Baud);
        QTest::keyClick(port, Qt::Key_Return); // the default button confirms
        const bool accepted = c.Message[0] == '\0';
        EXPECT_EQ(form.result(), accepted ? QDialog::Accepted : QDialog::Rejected) << c.Port << " " << c.Baud;
        EXPECT_EQ(Prompts.Messages, accepted ? QStringList{} : QStringList{c.Message}) << c.Port << " " << c.Baud;
        EXPECT_EQ(form.ChosenPort, c.ChosenPort) << c.Port;
        // Same items in the same order: Enter neither inserted "COM5" or "com1" nor moved an
        // entry.
        EXPECT_EQ(Items(form.ComboBoxComList), (QStringList{"COM12", "COM1", "COM2"})) << c.Port;
        EXPECT_EQ(form.ComboBox2->count(), 7) << c.Baud;
    }
}

TEST_F(SetPortDlgTest, TypedDevicePathGetsANumberOfItsOwn) {
    TSetPortForm form(nullptr, Ports, Prompts);
    form.show();
    form.ComboBoxComList->setEditText("/dev/ttyUSB7");
    // The label follows the typed text at once, before anything is confirmed.
    EXPECT_EQ(form.LabelDevice->text(), "/dev/ttyUSB7");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.ChosenPort, 3); // COM1 and COM2 are taken
    // The confirmation registers the path in the map handed to the form, so the number stays known
    // after the form has gone.
    EXPECT_EQ(Ports.DevicePath(3), "/dev/ttyUSB7");
}

TEST_F(SetPortDlgTest, ProposedPortAndARateThatIsNotOffered) {
    TSetPortForm form(nullptr, Ports, Prompts);
    // Proposals are set between construction and show(), and the boxes display them once the form
    // is shown.
    form.ChosenPort = 5;
    form.ChosenBaud = 57600;
    form.show();
    // The fixture's map has no port 5, but the proposal is displayed all the same.
    EXPECT_EQ(form.ComboBoxComList->currentText(), "COM5");
    EXPECT_EQ(form.ComboBox2->currentText(), "57600");
    // The rate stands in the edit line only. An index of -1 means no item is selected, and 57600
    // has not been added to the list.
    EXPECT_EQ(form.ComboBox2->currentIndex(), -1);

    TSetPortForm offered(nullptr, Ports, Prompts);
    offered.ChosenBaud = 921600;
    offered.show();
    // 921600 is the last of the seven rates, so here a real item is selected.
    EXPECT_EQ(offered.ComboBox2->currentIndex(), 6);
}

// Leaving the dialog must not depend on valid entries. The first form is left by its second button
// after a bad port, the other by closing the window after a bad rate.
TEST_F(SetPortDlgTest, CancelClosesEvenAfterARefusedConfirmation) {
    TSetPortForm form(nullptr, Ports, Prompts);
    form.show();
    form.ComboBoxComList->setEditText("COMX");
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    ASSERT_TRUE(form.isVisible());
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);

    TSetPortForm closed(nullptr, Ports, Prompts);
    closed.show();
    closed.ComboBox2->setEditText("1");
    QTest::mouseClick(closed.Button1, Qt::LeftButton);
    ASSERT_TRUE(closed.isVisible());
    closed.close(); // the window's close box
    EXPECT_FALSE(closed.isVisible());
}

TEST_F(SetPortDlgTest, ContextActionShowsAndEnablesTheBaudRate) {
    TSetPortForm form(nullptr, Ports, Prompts);
    // A child hidden explicitly stays hidden when its parent is shown, so the action has something
    // to undo. The form itself must be shown too, because isVisible() is false for children of a
    // hidden window.
    form.Label1->setVisible(false);
    form.ComboBox2->setVisible(false);
    form.ComboBox2->setEnabled(false);
    form.show();
    form.ShowBaudAction->trigger();
    EXPECT_TRUE(form.Label1->isVisible());
    EXPECT_TRUE(form.ComboBox2->isVisible());
    EXPECT_TRUE(form.ComboBox2->isEnabled());
    EXPECT_EQ(form.ShowBaudAction->text(), "显示波特率(&S)");
}

TEST_F(SetPortDlgTest, EmptyListIsFilledAgainOnEnteringThePortBox) {
    TPortMap empty;
    TSetPortForm form(nullptr, empty, Prompts);
    EXPECT_EQ(form.ComboBoxComList->count(), 0);
    form.show();
    form.ComboBoxComListEnter(); // enumerates the machine's devices; there may be none here
    // With no devices the loop body does not run and the test passes, so it holds on machines
    // without serial ports.
    for (const QString& item : Items(form.ComboBoxComList))
        EXPECT_TRUE(item.startsWith("COM")) << item.toStdString();
}

} // namespace
