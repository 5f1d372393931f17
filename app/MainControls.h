#pragma once
// The main window's controls: the tool bar, the message panel, the graph and set-up pages, the
// history scroll bar, the status bar and the pop-up menu, built and laid out; the window
// connects them to its handlers.

#include <QString>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QWidget;
class TImageView;
class TStatusPanels;

class TMainControls {
public:
    static void SetImage(QToolButton* Button, int Index);
    // The image index a tool button shows.
    static int ImageOf(const QToolButton* Button);

    // The readout place beside the badge: the record under the mouse while there is one, else the
    // last notice about a recording or an export, which stays until the next one.
    void ShowReadout(const QString& Readout);
    void ShowNotice(const QString& Text);
    // The distance line keeps its whole text where its room is narrower than the text (several
    // lasers, a narrow window): its letters shrink, down to a readable size, rather than the end
    // being cut.
    void FitMessageFont();
    static constexpr int kMessageFontPixels = 24, kMessageFontSmallest = 13;
    QString Notice;
    bool ReadoutShown = false;

    // Controls.
    QToolBar* ToolBar1;
    QToolButton *btnOpenFile, *btnOpenSaveLogFile, *btnSetPage, *btnComConnect, *btnPauseDisplay,
        *btnResetBase;
    QToolButton *ButtonTimeZoomUp, *ButtonTimeZoomDown, *btnZoomUpDis1, *btnZoomDownDis1, *btnFit;
    QFrame* pnlDisplayMessage;
    QLabel* LabelGraphData;
    QLabel* LabelReadout;   // the record under the mouse
    QLabel* LabelViewState; // live, paused, a file, away or closed
    QLabel* LabelRecording; // while recording: elapsed time, bytes and archive
    QAction* RecordingShown; // the tool bar shows LabelRecording while this is visible
    QLabel* pnlStatistics;  // statistics of the records in view or selected
    QStackedWidget* nbMain;
    QWidget* pnlGragh;
    TImageView* Image2;
    QWidget* pnlSet;
    QPlainTextEdit* mmoLog;
    QLineEdit *EditSendLaser, *edtMin, *edtMax, *edtAverage, *edtTrigStart, *edtTrigEnd, *edtTrigTime;
    QPushButton *btnSendLazser, *btnRead, *btnSaveSet, *btnMinMax, *btnAverage, *btnBand, *btnTrigDistance,
        *btnTrigType, *btnTrigTime;
    QComboBox *cbbBand, *cbbDO1, *cbbDO2;
    QWidget* pnlBottom;
    QScrollBar* scrlbrHisLog;
    QPushButton *btnLogPrev, *btnLogNext;
    TStatusPanels* statMain;
    QMenu* pm1;
    QAction *mniDecode, *mniN3, *mniCsv, *mniUpdate, *mniSetPara, *mniPublish, *mniBeams;
    QAction *mniSaveImage, *mniExportVisible, *mniStatistics, *mniAutoFit, *mniEnvelope;
    QAction* mniEvents; // the events list
    QAction *ConnectAction, *DisconnectAction;

protected:
    // Builds every control into Window; the graph page's resizes go to Window's event filter.
    void BuildControls(QMainWindow& Window);

private:
    void BuildToolBar(QMainWindow& Window);
    void BuildPages(QMainWindow& Window);
    void BuildSetPage(QWidget* Page);
    void BuildBottomAndStatus(QMainWindow& Window, QWidget* Central);
    void BuildMenuAndActions(QMainWindow& Window);
};
