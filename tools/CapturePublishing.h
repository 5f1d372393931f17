#pragma once
// qmxtool capture --publish: the options, and what is told on the terminal. The publishing itself
// is the core's; it never holds up the recording.

#include "publish/PortPublishing.h"

#include <cstdint>
#include <set>
#include <string>

class TCommandLine;
struct TOverheightAlarm;

class TCapturePublishing {
public:
    static const std::set<std::string>& ValueOptions();
    static const char* Usage();

    // Reads the publishing options; false with Error when they are wrong.
    bool Configure(TCommandLine& Args, std::string& Error);
    bool Enabled() const { return !Options.Url.empty(); }
    // Starts publishing; false with Error when it cannot begin.
    bool Start(const std::string& Device, int Baud, std::string& Error);
    void Received(const uint8_t* Data, int Count) { Publishing.Received(Data, Count); }
    // Queues an over-height alarm for PREFIX/alarms at once.
    void Alarm(const TOverheightAlarm& Raised);
    // Records are published with the times of the recording Log makes of the same bytes.
    void TimeByRecording(TLogFile& Log) { Publishing.TimeByRecording(Log); }
    // For each pass of the capture loop: batches, status and connection news on stderr.
    void Tick(const TSerialPort& Port, const TLogFile& Log);
    // The final status, then the rest of the queue; prints what was published and lost. False
    // when anything could not be published.
    bool Finish(const TSerialPort& Port, TLogFile& Log);

private:
    void TellEvents();

    TPublishOptions Options;
    TPortPublishing Publishing;
    std::string Device;
};
