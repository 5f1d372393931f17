// The settings file reader over arbitrary bytes (hand-edited, code page 936, damaged): what is
// read, saved and read again is what was read.

#include "app/SettingsFile.h"
#include "common/IniFile.h"
#include "serial/PortMap.h"

#include <QFile>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace {

bool SameSettings(const TMainSettings& A, const TMainSettings& B) {
    return A.BaudRate == B.BaudRate && A.MaxDistance == B.MaxDistance && A.SumCount == B.SumCount &&
           A.LaserPath == B.LaserPath && A.Caption == B.Caption && A.Stat == B.Stat && A.Reconnect == B.Reconnect;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const QString path = QString("/tmp/qmx-fuzz-%1.ini").arg(::getpid());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return 0;
        file.write(reinterpret_cast<const char*>(Data), static_cast<qint64>(Size));
    }
    // Every value of the file survives writing it out and parsing it again.
    TIniFile ini;
    ini.Parse(QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)));
    TIniFile again;
    again.Parse(ini.Text());
    for (const QString& section : {QString("Main"), QString("Ports")})
        for (const QString& key : ini.Keys(section))
            if (again.Value(section, key) != ini.Value(section, key)) __builtin_trap();

    TMainSettings read;
    TPortMap ports;
    LoadSettings(path, "default", read, ports);
    QString error;
    if (!SaveSettings(path, read, ports, error)) return 0;
    TMainSettings reread;
    TPortMap rereadPorts;
    LoadSettings(path, "default", reread, rereadPorts);
    if (!SameSettings(read, reread) || ports.Entries() != rereadPorts.Entries()) __builtin_trap();
    return 0;
}
