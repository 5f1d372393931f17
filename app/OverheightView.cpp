/*
 * Looks for over-height vehicles in the serial stream without disturbing the slower tick that
 * consumes it. A timer calls Look, which pulls bytes from the port into Ahead and passes them to
 * the monitor; Fetch later hands the same bytes on in order and then reads the port itself. Both
 * paths meet in Received, so a byte reaches the monitor at its first reading and not again when it
 * is taken from Ahead. Alarms go to the banner and then to OnAlarm. Configure has to run first:
 * without a monitor nothing is examined or read ahead.
 */
#include "app/OverheightView.h"

#include "serial/SerialPort.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr int kLookMs = 20;
// Bytes looked at ahead are held until the tick takes them; past this the tick is behind and the
// port's own ring holds the rest.
constexpr size_t kMaxAhead = 1 << 20;

int64_t UtcNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QString LocalTime(int64_t UtcMs) {
    return QDateTime::fromMSecsSinceEpoch(UtcMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

} // namespace

// A negative Laser means that no laser is named, and the last part of the text is then left out.
QString OverheightEventText(const TOverheightAlarm& Alarm) {
    return QStringLiteral("超高 OVER-HEIGHT %1: a vehicle %2 cm above the road (limit %3 cm)%4")
        .arg(LocalTime(Alarm.FirstOverMs))
        .arg(Alarm.HeightCm)
        .arg(Alarm.LimitCm)
        .arg(Alarm.Laser < 0 ? QString() : QStringLiteral(", laser %1").arg(Alarm.Laser));
}

TOverheightBanner::TOverheightBanner(QWidget* Parent) : QFrame(Parent) {
    setObjectName(QStringLiteral("pnlOverheight"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(200, 0, 0));
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    Text = new QLabel(this);
    Text->setObjectName(QStringLiteral("lblOverheight"));
    QFont font = Text->font();
    font.setBold(true);
    font.setPointSize(font.pointSize() + 4);
    Text->setFont(font);
    Text->setWordWrap(true); // a narrow window wraps the line rather than squeezing the vehicle list
    AcknowledgeButton = new QPushButton(QStringLiteral("确认 Acknowledge"), this);
    AcknowledgeButton->setObjectName(QStringLiteral("btnAcknowledgeOverheight"));
    row->addWidget(Text, 1);
    row->addWidget(AcknowledgeButton);
    QObject::connect(AcknowledgeButton, &QPushButton::clicked, this, [this] { Acknowledge(); });
    hide();
}

// The text is that of the newest alarm, while Raised counts on until Acknowledge sets it to 0. The
// count is shown from the second alarm on, so a third unacknowledged one reads 3.
void TOverheightBanner::Raise(const TOverheightAlarm& Alarm) {
    ++Raised;
    const QString when = LocalTime(Alarm.FirstOverMs);
    QString text = QStringLiteral("超高 Over-height  %1  高度 height %2 cm > 限高 limit %3 cm%4")
                       .arg(when)
                       .arg(Alarm.HeightCm)
                       .arg(Alarm.LimitCm)
                       .arg(Alarm.Laser < 0 ? QString() : QStringLiteral("（激光 laser %1）").arg(Alarm.Laser));
    if (Raised > 1) text += QStringLiteral("  — 未确认 %1 次 unacknowledged").arg(Raised);
    Text->setText(text);
    show();
    FitHeight();
}

// As high as its lines wrapped at its width: the window's column gives it no more of itself.
void TOverheightBanner::FitHeight() {
    const int height = layout()->heightForWidth(width());
    // Setting the minimum height can lead to another resizeEvent and so back here; the comparison
    // ends that circle once the height fits. A height of -1, given by a layout that does not
    // depend on width, is passed over.
    if (height > 0 && height != minimumHeight()) setMinimumHeight(height);
}

void TOverheightBanner::resizeEvent(QResizeEvent* Event) {
    QFrame::resizeEvent(Event);
    FitHeight();
}

void TOverheightBanner::Acknowledge() {
    Raised = 0;
    hide();
}

TOverheightView::TOverheightView(QWidget& Window, QBoxLayout& Column, std::function<TSerialPort*()> NewPort)
    : Banner(new TOverheightBanner(&Window)), Port(std::move(NewPort)), Block(8192), Timer(new QTimer(&Window)) {
    Column.insertWidget(0, Banner);
    Timer->setInterval(kLookMs);
    QObject::connect(Timer, &QTimer::timeout, Banner, [this] { Look(); });
    Timer->start();
}

TOverheightView::~TOverheightView() = default;

void TOverheightView::Configure(const TOverheightSettings& Settings, int NewBaud) {
    Watch = Settings;
    Baud = NewBaud;
    TOverheightSettings watch = Settings;
    // At 115200 baud this gives 3840 records a second, and the lower bound of 1 covers rates under
    // 30. Only the copy is changed, so Settings() still returns what was configured.
    watch.RecordsPerSecond = std::max(Baud / 30, 1); // 3-byte frames of 10 bits a byte
    Monitor = std::make_unique<TOverheightMonitor>(watch, TVehicleSettings{});
}

void TOverheightView::Look() {
    TSerialPort* port = Port ? Port() : nullptr;
    if (!port || !Monitor || !Monitor->On()) return;
    // The limit is tested before each read, so Ahead can pass it by less than one block of 8192
    // bytes. With the monitor off the bytes stay in the port for Fetch.
    while (Ahead.size() - AheadFirst < kMaxAhead) {
        const int n = port->FetchBytes(Block.data(), static_cast<int>(Block.size()));
        if (n <= 0) break;
        Ahead.insert(Ahead.end(), Block.begin(), Block.begin() + n);
        Received(Block.data(), n);
    }
}

int TOverheightView::Fetch(TSerialPort& Source, uint8_t* Dest, int MaxCount) {
    int taken = 0;
    if (AheadFirst < Ahead.size()) {
        taken = static_cast<int>(std::min(Ahead.size() - AheadFirst, static_cast<size_t>(MaxCount)));
        std::memcpy(Dest, Ahead.data() + AheadFirst, static_cast<size_t>(taken));
        AheadFirst += static_cast<size_t>(taken);
        // Something is left ahead only when Dest is full. Reading the port now would put newer
        // bytes before older ones.
        if (AheadFirst < Ahead.size()) return taken;
        Ahead.clear();
        AheadFirst = 0;
    }
    if (taken == MaxCount) return taken;
    const int n = Source.FetchBytes(Dest + taken, MaxCount - taken);
    // Only the bytes fresh from the port are examined here. With 100 bytes ahead and room for
    // 4096, the first 100 were seen by Look and up to 3996 new ones go to the monitor.
    if (n > 0) Received(Dest + taken, n);
    return taken + std::max(n, 0);
}

void TOverheightView::Break() {
    if (Monitor) Monitor->Break();
}

// Whoever still wants the bytes held ahead has to take them through Fetch before this call.
void TOverheightView::Reset() {
    Ahead.clear();
    AheadFirst = 0;
    Break();
}

void TOverheightView::Received(const uint8_t* Data, int Count) {
    if (!Monitor || !Monitor->On()) return;
    Monitor->Received(Data, Count, UtcNowMs());
    // One chunk may complete several alarms, so they are taken until the monitor has no more.
    for (TOverheightAlarm alarm; Monitor->NextAlarm(alarm);) {
        Banner->Raise(alarm);
        if (OnAlarm) OnAlarm(alarm);
    }
}
