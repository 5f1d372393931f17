/*
 * Creates the main window's widgets with their sizes, starting texts and enabled states, and
 * chooses text and letter size for the message panel. The builders depend on their order: the
 * central widget's column comes first, then the pages and the bottom row are added to it from top
 * to bottom. Widgets and actions get Qt parents that delete them, so the pointers kept here are
 * valid only as long as the window is. ShowReadout and ShowNotice share one label through Notice
 * and ReadoutShown.
 */
#include "app/MainControls.h"

#include "app/ImageView.h"
#include "app/StatusPanels.h"
#include "app/ToolIcons.h"
#include "app/WindowState.h"
#include "common/TypedComboBox.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Panels 4 (the file shown) and 5 (bytes and rate) are narrower than they once were, so that
// panel 3 (the connection's gaps) can be read and all panels fit a screen 1366 wide; a text cut
// short is whole in the panel's tooltip.
const std::vector<int> kPanelWidths = {100, 60, 210, 150, 200, 130, 60, 18, 80, 50, 300}; // panel 2 holds a clock time too; 10: publishing

// Controls of the set-up page sit at fixed places inside their category panel.
template <typename T> T* Place(QWidget* Parent, T* Control, int X, int Y, int W, int H) {
    // The parent takes over ownership, and the position counts from its top left corner. The
    // control becomes 3 pixels higher than asked: 21 gives 24.
    Control->setParent(Parent);
    Control->setGeometry(X, Y, W, H + 3);
    return Control;
}

QGroupBox* Category(QVBoxLayout* Column, const QString& Caption, int Height) {
    auto* box = new QGroupBox(Caption);
    // A box is 18 pixels higher than its Height: 80 gives 98. Controls inside have fixed places,
    // so a new row needs a larger Height or it is cut off.
    box->setFixedHeight(Height + 18);
    Column->addWidget(box);
    return box;
}

} // namespace

void TMainControls::BuildControls(QMainWindow& Window) {
    auto* central = new QWidget(&Window);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Must precede BuildPages, which gets the column back through the window's central widget.
    Window.setCentralWidget(central);
    BuildToolBar(Window);
    BuildPages(Window);
    BuildBottomAndStatus(Window, central);
    BuildMenuAndActions(Window);
}

void TMainControls::BuildToolBar(QMainWindow& Window) {
    ToolBar1 = new QToolBar(&Window);
    ToolBar1->setMovable(false);
    ToolBar1->setIconSize(QSize(32, 32));
    Window.addToolBar(ToolBar1);
    // The icon goes through SetImage, so that ImageOf can tell later which one a button shows.
    auto button = [this](const QString& Hint, int Image) {
        auto* b = new QToolButton(ToolBar1);
        b->setFixedSize(43, 42);
        b->setIconSize(QSize(32, 32));
        b->setToolTip(Hint);
        b->setAutoRaise(true);
        SetImage(b, Image);
        ToolBar1->addWidget(b);
        return b;
    };
    btnOpenFile = button("打开历史文件", 3);
    btnOpenSaveLogFile = button("保存数据", 8);
    ToolBar1->addSeparator();
    btnSetPage = button("进入设置界面", 7);
    btnComConnect = button("打开串口", 0);
    ToolBar1->addSeparator();
    btnPauseDisplay = button("停止图像", 18);
    // While it is disabled, click() does nothing either, so the graph's pause action has no effect
    // until the button is enabled.
    btnPauseDisplay->setEnabled(false);
    btnPauseDisplay->setToolButtonStyle(Qt::ToolButtonIconOnly);
    btnResetBase = button("清除接收数据", 27);
    btnResetBase->setEnabled(false);
    ToolBar1->addSeparator();
    ButtonTimeZoomUp = button("时间放大", 28);
    ButtonTimeZoomDown = button("时间缩小", 29);
    btnZoomUpDis1 = button("放大距离", 26);
    btnZoomDownDis1 = button("缩小距离", 25);
    btnFit = button("适配距离范围 (F)", 34);
    btnFit->setCheckable(true);
    ToolBar1->addSeparator();
    LabelRecording = new QLabel(ToolBar1);
    LabelRecording->setStyleSheet(RecordingIndicatorStyle(false));
    LabelRecording->setFixedHeight(32);
    // A widget in a tool bar is shown and hidden through the action addWidget returns; hiding the
    // label itself would not do it.
    RecordingShown = ToolBar1->addWidget(LabelRecording);
    RecordingShown->setVisible(false);
    // Runs last so that it reaches every button made above; one added after it would keep its own
    // focus policy. The children include objects that are not widgets, such as the layout, and the
    // cast skips those.
    for (QObject* child : ToolBar1->children())
        if (auto* w = qobject_cast<QWidget*>(child)) w->setFocusPolicy(Qt::NoFocus); // keys go to the graph
}

void TMainControls::BuildPages(QMainWindow& Window) {
    auto* column = static_cast<QVBoxLayout*>(Window.centralWidget()->layout());

    pnlDisplayMessage = new QFrame;
    pnlDisplayMessage->setFixedHeight(45);
    pnlDisplayMessage->setAutoFillBackground(true);
    pnlDisplayMessage->setStyleSheet("QFrame { background: rgb(171, 171, 171); }");
    LabelGraphData = new QLabel(pnlDisplayMessage); // nothing measured yet: no distance of 0
    // Only y and height last: TGraphPage::Resize sets the left edge and the width again.
    LabelGraphData->setGeometry(19, 8, 470, 33);
    LabelGraphData->setStyleSheet("QLabel { background: rgb(58, 110, 165); color: white; }");
    QFont messageFont = LabelGraphData->font();
    messageFont.setPixelSize(kMessageFontPixels);
    LabelGraphData->setFont(messageFont);
    LabelViewState = new QLabel(pnlDisplayMessage);
    // The badge's room is reserved for its longest text, a day and more away; the distance and
    // the readout make room for it (TGraphPage::Resize), never the other way round.
    QFont badgeFont = LabelViewState->font();
    badgeFont.setPixelSize(16);
    badgeFont.setBold(true);
    LabelViewState->setFont(badgeFont);
    const int badgeWidth = QFontMetrics(badgeFont).horizontalAdvance("断开 AWAY 999:59:59") + 16;
    LabelViewState->setGeometry(495, 8, badgeWidth, 33);
    LabelViewState->setAlignment(Qt::AlignCenter);
    LabelReadout = new QLabel(pnlDisplayMessage);
    LabelReadout->setGeometry(651, 2, 440, 41); // its width follows the window (TGraphPage::Resize)
    LabelReadout->setWordWrap(true); // a readout with its reference takes two lines
    LabelReadout->setStyleSheet("QLabel { color: rgb(20, 30, 50); font-size: 14px; }");
    column->addWidget(pnlDisplayMessage);

    nbMain = new QStackedWidget;
    pnlGragh = new QWidget;
    // The image and the statistics panel share pnlGragh without a layout, so their places come
    // from TGraphPage alone.
    Image2 = new TImageView(pnlGragh);
    Image2->setFocusPolicy(Qt::ClickFocus); // a click on the graph takes the keyboard from a box
    pnlStatistics = new QLabel(pnlGragh);
    pnlStatistics->setStyleSheet(
        "QLabel { background: rgba(255, 255, 240, 230); border: 1px solid gray; padding: 4px; font-size: 12px; }");
    // A child hidden explicitly stays hidden when its parent is shown; ShowStatistics brings it up
    // once there are records.
    pnlStatistics->hide();
    pnlGragh->installEventFilter(&Window);
    nbMain->addWidget(pnlGragh);

    pnlSet = new QWidget;
    BuildSetPage(pnlSet);
    nbMain->addWidget(pnlSet);
    // The order of adding gives the page numbers: 0 the graph, 1 the set-up page, 2 this blank
    // one. Another page belongs at the end, or those numbers shift.
    nbMain->addWidget(new QWidget); // "Power": never selected
    // The pages alone have a stretch, so they take the height that the fixed message panel and
    // bottom row leave.
    column->addWidget(nbMain, 1);
}

void TMainControls::BuildSetPage(QWidget* Page) {
    auto* row = new QHBoxLayout(Page);
    row->setContentsMargins(0, 0, 0, 0);
    mmoLog = new QPlainTextEdit;
    mmoLog->setReadOnly(true);
    mmoLog->setFixedWidth(352);
    mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    row->addWidget(mmoLog);

    auto* right = new QScrollArea;
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    // The scroll area needs the widget's layout to be there already at setWidget; the boxes may
    // follow, since the layout takes them in.
    right->setWidget(inner);
    right->setWidgetResizable(true);
    row->addWidget(right, 1);

    QWidget* id = Category(column, "机器信息", 80);
    EditSendLaser = Place(id, new QLineEdit("#st"), 22, 25, 188, 21);
    EditSendLaser->setMaxLength(100);
    btnSendLazser = Place(id, new QPushButton("发送"), 216, 24, 57, 25);
    btnRead = Place(id, new QPushButton("读取设置"), 279, 24, 81, 25);
    btnSaveSet = Place(id, new QPushButton("保存参数"), 364, 24, 87, 25);
    btnSaveSet->setStyleSheet("QPushButton { font-weight: bold; color: navy; }");

    QWidget* base = Category(column, "基本参数", 140);
    edtMin = Place(base, new QLineEdit("30"), 43, 25, 57, 21);
    edtMax = Place(base, new QLineEdit("1500"), 106, 25, 58, 21);
    btnMinMax = Place(base, new QPushButton("最近最远距离"), 179, 23, 113, 25);
    edtAverage = Place(base, new QLineEdit("2"), 43, 58, 57, 21);
    btnAverage = Place(base, new QPushButton("平均数"), 179, 58, 113, 25);
    cbbBand = Place(base, new QComboBox, 43, 93, 121, 21);
    KeepTypedText(cbbBand);
    cbbBand->addItems({"9600", "19200", "38400", "57600", "115200", "230400", "460800"});
    // Filling an empty box selects its first entry, and a change of index rewrites the edit text,
    // so the index is cleared before the text is set. The box then shows 9600 with no entry
    // selected: the text tells the rate, not the index.
    cbbBand->setCurrentIndex(-1);
    cbbBand->setEditText("9600");
    btnBand = Place(base, new QPushButton("波特率"), 179, 93, 113, 25);

    QWidget* out = Category(column, "可编程参数", 180);
    edtTrigStart = Place(out, new QLineEdit("100"), 40, 25, 73, 21);
    edtTrigEnd = Place(out, new QLineEdit("300"), 144, 25, 65, 21);
    btnTrigDistance = Place(out, new QPushButton("设置距离区间"), 240, 25, 105, 25);
    const QStringList modes = {"常开", "常闭", "正脉冲", "负脉冲"};
    cbbDO1 = Place(out, new QComboBox, 40, 63, 73, 21);
    cbbDO1->addItems(modes);
    cbbDO2 = Place(out, new QComboBox, 136, 63, 73, 21);
    cbbDO2->addItems(modes);
    btnTrigType = Place(out, new QPushButton("(DO1/2)触发方式"), 240, 63, 105, 25);
    edtTrigTime = Place(out, new QLineEdit("100"), 40, 103, 169, 21);
    btnTrigTime = Place(out, new QPushButton("脉冲时间"), 240, 103, 105, 25);
    // The spare height goes below the last box and not between the boxes.
    column->addStretch(1);
}

void TMainControls::BuildBottomAndStatus(QMainWindow& Window, QWidget* Central) {
    auto* column = static_cast<QVBoxLayout*>(Central->layout());
    pnlBottom = new QWidget;
    pnlBottom->setFixedHeight(25);
    auto* row = new QHBoxLayout(pnlBottom);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    scrlbrHisLog = new QScrollBar(Qt::Horizontal);
    // Stays 0 until TGraphPage::UpdateScrollBar sets the step from the view.
    scrlbrHisLog->setPageStep(0);
    row->addWidget(scrlbrHisLog, 1);
    btnLogPrev = new QPushButton("上一个");
    btnLogNext = new QPushButton("下一个");
    for (QPushButton* b : {btnLogPrev, btnLogNext}) {
        b->setFixedWidth(75);
        b->setEnabled(false);
        row->addWidget(b);
    }
    column->addWidget(pnlBottom);

    // The status panels run the whole width of the window, under the docks too: a window 1366
    // wide shows every panel with the vehicle list open beside the graph.
    auto* bar = new QStatusBar(&Window);
    bar->setSizeGripEnabled(false);
    statMain = new TStatusPanels(bar, kPanelWidths);
    // Panels count from 0, so the eleven widths make 0 to 10 the valid numbers. Panels 1 and 2 are
    // written by the graph page, with the zoom and the range in view.
    statMain->SetText(4, "No File Opened!");
    statMain->SetText(5, "Recv:0");
    statMain->SetText(6, "Build 19");
    statMain->SetText(7, "0");
    statMain->FillParent(); // the bar is as high as the panels were in the page: the graph keeps its height
    Window.setStatusBar(bar);
}

void TMainControls::BuildMenuAndActions(QMainWindow& Window) {
    pm1 = new QMenu(&Window);
    mniDecode = pm1->addAction("距离解析工具");
    mniN3 = pm1->addAction("导出文本距离文件");
    mniCsv = pm1->addAction("导出CSV...");
    mniUpdate = pm1->addAction("机器升级");
    pm1->addSeparator();
    mniSetPara = pm1->addAction("设置参数");
    mniPublish = pm1->addAction("MQTT发布...");
    mniBeams = pm1->addAction("车道光束与限高 Beams...");
    pm1->addSeparator();
    mniSaveImage = pm1->addAction("保存图像...");
    mniExportVisible = pm1->addAction("导出可见范围...");
    mniStatistics = pm1->addAction("显示统计");
    mniAutoFit = pm1->addAction("实时自动适配距离");
    mniEnvelope = pm1->addAction("最小/最大包络");
    pm1->addSeparator();
    mniEvents = pm1->addAction("事件 Events...");
    // setCheckable comes first, because setChecked has no effect on an action that is not
    // checkable. All three start on, and setChecked emits toggled here, before the graph page can
    // have connected its handlers to these new actions.
    for (QAction* a : {mniStatistics, mniAutoFit, mniEnvelope}) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    // These two are given to the window as parent but are put in neither the menu nor the tool bar
    // here.
    ConnectAction = new QAction(ToolIcon(0), "打开串口", &Window);
    DisconnectAction = new QAction(ToolIcon(5), "关闭串口", &Window);
}

// An icon cannot be asked for its index, so the index is kept beside it as a property. Calling
// setIcon directly would leave ImageOf with the old number.
void TMainControls::SetImage(QToolButton* Button, int Index) {
    Button->setIcon(ToolIcon(Index));
    Button->setProperty("imageIndex", Index);
}

int TMainControls::ImageOf(const QToolButton* Button) {
    // A button that never went through SetImage gives 0, which cannot be told from image 0.
    return Button->property("imageIndex").toInt();
}


// An empty readout means none: the label falls back to the notice, whose whole text is also in the
// tooltip in case the label cuts it. ReadoutShown stays false then, so that a newer notice may
// replace it.
void TMainControls::ShowReadout(const QString& Readout) {
    LabelReadout->setText(Readout.isEmpty() ? Notice : Readout);
    LabelReadout->setToolTip(Readout.isEmpty() ? Notice : QString());
    ReadoutShown = !Readout.isEmpty();
}

// Call it after each change of the line's text or width. It starts from the largest size every
// time, so the letters grow back when there is room again, and goes down a pixel at a time until
// the text fits. A text 500 wide at 24 pixels in a room of 400 ends at about 19. The smallest size
// is taken without measuring, so a very long text can still be cut there.
void TMainControls::FitMessageFont() {
    QFont font = LabelGraphData->font();
    const QString text = LabelGraphData->text().trimmed(); // the line pads its text with spaces
    const int room = LabelGraphData->contentsRect().width();
    int pixels = kMessageFontPixels;
    for (; pixels > kMessageFontSmallest; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).horizontalAdvance(text) <= room) break;
    }
    font.setPixelSize(pixels);
    // An unchanged font is not set again, which spares the label a needless new layout.
    if (font != LabelGraphData->font()) LabelGraphData->setFont(font);
}

// While a record is under the mouse the notice is only stored; it appears when the readout is
// cleared. A second notice in that time replaces the first, which is then never seen.
void TMainControls::ShowNotice(const QString& Text) {
    Notice = Text;
    if (!ReadoutShown) ShowReadout(QString());
}
