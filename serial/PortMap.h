#pragma once
// COM port numbers for the machine's serial devices: "COM3" is whatever device the map gives
// number 3. Kept in the settings file, section "Ports", keys "COM<n>".

#include <QString>
#include <QStringList>
#include <map>
#include <set>

class TIniFile;


class TPortMap {
public:
    static constexpr int kMaxNumber = 99;

    void Load(const TIniFile& Settings);
    void Save(TIniFile& Settings) const;

    // Device path of number N, empty when N has none.
    QString DevicePath(int N) const;
    // The number of Device: its own, or the lowest free one, which it keeps; 0 when all are taken.
    int NumberFor(const QString& Device);
    // As NumberFor, but a new number is only kept (and saved) once Confirm is called for it, so a
    // typed path that never opened leaves nothing behind.
    int TentativeNumberFor(const QString& Device);
    void Confirm(int N);
    // Forgets the numbers not confirmed.
    void DropTentative();
    // Gives every device not yet in the map a number.
    void AddDevices(const QStringList& Devices);
    const std::map<int, QString>& Entries() const { return Numbers; }

private:
    std::map<int, QString> Numbers;
    std::set<int> Tentative;
};

// Where a running simulated sensor links its pseudo-terminal ($XDG_RUNTIME_DIR/qmx-simulator,
// else /tmp/qmx-simulator-<uid>); empty when no simulator runs.
QString SimulatorLinkPath();
QString RunningSimulator();

// Serial devices of this machine, by path.
QStringList EnumerateSerialDevices();
// A device path or tcp://HOST:PORT.
bool IsPortPath(const QString& Text);
