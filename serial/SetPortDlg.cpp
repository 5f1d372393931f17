/*
 * Asks the operator for a port and a baud rate and leaves the answer in ChosenPort and ChosenBaud,
 * which also seed the boxes the next time the dialog is shown. The constructor fills both lists
 * once, while FormShow runs at every showing and puts the last choice back. Both boxes accept
 * typed text, so Button1Click parses it and either stores the result and accepts, or shows a
 * message and stays open. CloseAllowed carries that verdict to done(), which every accept passes
 * through.
 */
#include "serial/SetPortDlg.h"

#include "common/TypedComboBox.h"
#include "common/UserPrompts.h"
#include "serial/PortChoice.h"
#include "serial/PortDevice.h"
#include "serial/PortListing.h"
#include "serial/PortMap.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

TSetPortForm::TSetPortForm(QWidget* Owner, TPortMap& Ports, TUserPrompts& Prompts)
    : QDialog(Owner), Ports(Ports), Prompts(Prompts) {
    setWindowTitle("串口设置窗口");
    setFixedSize(380, 144);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    Label2 = new QLabel("选择串口     ", this);
    Label2->move(34, 34);
    ComboBoxComList = new QComboBox(this);
    // Has to come before the lineEdit() call below, because a combo box has a line edit only while
    // it is editable.
    KeepTypedText(ComboBoxComList);
    ComboBoxComList->setGeometry(104, 31, 105, 24);
    ComboBoxComList->installEventFilter(this);
    ComboBoxComList->lineEdit()->installEventFilter(this);
    LabelDevice = new QLabel(this);
    LabelDevice->setGeometry(216, 31, 160, 24);
    LabelDevice->setTextInteractionFlags(Qt::TextSelectableByMouse);

    Label1 = new QLabel("波特率    ", this);
    Label1->move(34, 63);
    ComboBox2 = new QComboBox(this);
    KeepTypedText(ComboBox2);
    ComboBox2->setGeometry(104, 60, 105, 24);

    Button1 = new QPushButton("确认", this);
    Button1->setGeometry(34, 100, 75, 27);
    Button1->setDefault(true);
    Button2 = new QPushButton("取消", this);
    Button2->setGeometry(132, 100, 75, 27);

    ShowBaudAction = new QAction("显示波特率(&S)", this);
    addAction(ShowBaudAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(Button1, &QPushButton::clicked, this, &TSetPortForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(ShowBaudAction, &QAction::triggered, this, &TSetPortForm::ShowBaudClick);
    connect(ComboBoxComList, &QComboBox::currentTextChanged, this, &TSetPortForm::ShowDevicePath);

    // Set before FormCreate runs, which looks this value up in the list to select it.
    ChosenBaud = kOfferedBauds[0];
    ListPorts();
    ChosenPort = 0;
    CloseAllowed = true;
    FormCreate();
}

void TSetPortForm::ListPorts() {
    ComboBoxComList->clear();
    for (int n : OfferedPortNumbers(Ports))
        ComboBoxComList->addItem(QString("COM%1").arg(n));
    if (ComboBoxComList->count() > 0) ComboBoxComList->setCurrentIndex(0);
    // Called directly because currentTextChanged stays silent when the text does not change, for
    // instance when an empty box is refilled with nothing.
    ShowDevicePath();
}

void TSetPortForm::FormCreate() {
    for (int baud : kOfferedBauds)
        ComboBox2->addItem(QString::number(baud));
    ComboBox2->setCurrentIndex(ComboBox2->findText(QString::number(ChosenBaud)));
}

void TSetPortForm::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    FormShow();
}

void TSetPortForm::FormShow() {
    const int offered = ComboBox2->findText(QString::number(ChosenBaud));
    if (offered >= 0)
        ComboBox2->setCurrentIndex(offered);
    else
        ComboBox2->setCurrentIndex(-1);
    if (ChosenPort != 0) ComboBoxComList->setEditText(QString("COM%1").arg(ChosenPort));
    // Comes after the index is set, since changing the index rewrites the edit text. A typed rate
    // that is not in the list gives index -1 and is still shown through this line.
    ComboBox2->setEditText(QString::number(ChosenBaud));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Centres the dialog: on a 1920 x 1080 screen the 380 x 144 window goes to (770, 468).
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }
}

bool TSetPortForm::eventFilter(QObject* Watched, QEvent* Event) {
    // Focus can arrive at the box or at its inner line edit, so both are watched. The event is
    // still passed on afterwards.
    if (Event->type() == QEvent::FocusIn &&
        (Watched == ComboBoxComList || Watched == ComboBoxComList->lineEdit()))
        ComboBoxComListEnter();
    return QDialog::eventFilter(Watched, Event);
}

void TSetPortForm::ComboBoxComListEnter() {
    // Looks for devices again only while the list is empty; ListPorts clears the box, so refilling
    // a populated one would lose the operator's entry.
    if (ComboBoxComList->count() == 0) {
        AddOfferedDevices(Ports, TDeviceFolders{});
        ListPorts();
    }
}

void TSetPortForm::ShowBaudClick() {
    Label1->setVisible(true);
    ComboBox2->setVisible(true);
    ComboBox2->setEnabled(true);
}

void TSetPortForm::ShowDevicePath() {
    const QString text = ComboBoxComList->currentText().trimmed();
    uint8_t port = 0;
    // A path is shown as typed, a COM number through the port map; half-typed or unmapped text
    // blanks the label.
    if (IsPortPath(text))
        LabelDevice->setText(text);
    else if (ParseComPortText(text, port) && !Ports.DevicePath(port).isEmpty())
        LabelDevice->setText(Ports.DevicePath(port));
    else
        LabelDevice->setText(QString());
}

void TSetPortForm::Button1Click() {
    // Stays false on every early return below, so a refused entry cannot close the dialog as
    // accepted.
    CloseAllowed = false;
    int baud = 0;
    if (!ParseBaudText(ComboBox2->currentText(), baud)) {
        Prompts.ShowMessage(this, "波特率输入有误!");
        return;
    }
    ChosenBaud = baud;

    const QString text = ComboBoxComList->currentText().trimmed();
    uint8_t port = 0;
    std::string host;
    int tcpPort = 0;
    // Catches a malformed network address before a port number is requested for it; host and
    // tcpPort serve only this check.
    if (IsNetworkPort(text.toStdString()) && !SplitNetworkPort(text.toStdString(), host, tcpPort)) {
        Prompts.ShowMessage(this, "串口输入有误!\ntcp://HOST:PORT");
        return;
    }
    if (IsPortPath(text)) {
        // A device path or network port typed by the operator gets a number of its own, kept
        // once the port has opened.
        const int n = Ports.TentativeNumberFor(text);
        if (n <= 0) {
            Prompts.ShowMessage(this, "串口输入有误!");
            return;
        }
        port = static_cast<uint8_t>(n);
    } else if (!ParseComPortText(text, port)) {
        Prompts.ShowMessage(this, "串口输入有误!");
        return;
    }
    ChosenPort = port;
    // Must precede accept(), which calls done() and would otherwise be ignored.
    CloseAllowed = true;
    accept();
}

void TSetPortForm::done(int Result) {
    // Only a confirmation is held back by a refused entry; cancelling always closes.
    if (Result == QDialog::Accepted && !CloseAllowed) return;
    QDialog::done(Result);
}
