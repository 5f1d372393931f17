#pragma once
// The port dialog: the operator picks a COM port and a baud rate before a connection is opened.

#include <QDialog>
#include <cstdint>

class QComboBox;
class QLabel;
class QPushButton;
class TPortMap;
class TUserPrompts;

class TSetPortForm : public QDialog {
    Q_OBJECT
public:
    TSetPortForm(QWidget* Owner, TPortMap& Ports, TUserPrompts& Prompts);

    bool CloseAllowed = true;
    uint8_t ChosenPort = 0; // 0: none proposed
    int32_t ChosenBaud = 9600;

    QLabel* Label2;
    QComboBox* ComboBoxComList;
    QLabel* Label1;
    QComboBox* ComboBox2;
    QPushButton* Button1;
    QPushButton* Button2;
    QLabel* LabelDevice; // device path of the chosen entry
    QAction* ShowBaudAction;

    void Button1Click();
    void ComboBoxComListEnter();
    void ShowBaudClick();
    void done(int Result) override;

protected:
    void showEvent(QShowEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void ListPorts();
    void FormCreate();
    void FormShow();
    void ShowDevicePath();

    TPortMap& Ports;
    TUserPrompts& Prompts;
};
