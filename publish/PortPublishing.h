#pragma once
// Publishing what one open port receives, for the window and qmxtool capture alike: starts the
// publisher with the device's last will, feeds it the received bytes and, a few times a second,
// the device's state read from the port and the recording.

#include "publish/DevicePublishing.h"
#include "publish/MqttPublisher.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TLogFile;
class TSerialPort;
struct TOverheightAlarm;

struct TPublishOptions {
    std::string Url;
    std::string AuthFile; // empty: the environment
    std::string CaFile;
    int Every = 1;        // every Nth reading; 0: no records
    TVehicleSettings Vehicles; // the detection of the vehicles published (its record pace is the baud's)
    TBeamSettings Beams;       // two beams paired: the vehicles carry speed, length, class and direction
};

class TPortPublishing {
public:
    // False with Error when the options do not fit together (the URL, a CA file without mqtts).
    static bool Check(const TPublishOptions& Options, std::string& Error);

    TPortPublishing();
    ~TPortPublishing();

    // Starts publishing for Device; false with Error when it cannot begin (credentials, CA file).
    bool Start(const TPublishOptions& Options, const std::string& Device, int Baud, std::string& Error);
    bool Active() const { return Device != nullptr; }
    void Received(const uint8_t* Data, int Count);
    // The records published get the times Log's recording gives them (its time index's points):
    // for a log that is written every byte Received from now on, in the same order (what it and
    // this took before may differ in length: a recording begun while publishing, or publishing
    // begun while recording).
    void TimeByRecording(TLogFile& Log);
    // Log's recording ends (before it is let go): the records get the time of their arrival again.
    void RecordingEnded(TLogFile& Log);
    // Queues an over-height alarm for PREFIX/alarms at once (QoS 1).
    void Alarm(const TOverheightAlarm& Raised);
    // The road changes the detection of the published vehicles found since the last call.
    std::vector<TRoadChange> TakeRoadChanges();
    // The laser those vehicles and road changes are found in.
    int DetectionLaser() const { return Device ? Device->DetectionLaser() : kAnyLaser; }
    // Log is null while nothing is recorded.
    void Tick(const TSerialPort& Port, const TLogFile* Log);
    // The last records and the "closed" status, sent within FlushMs; then publishing ends.
    void Finish(const TSerialPort* Port, const TLogFile* Log, int FlushMs);

    // The publisher, for its state, news and losses; null before Start.
    TMqttPublisher* Client() { return Publisher.get(); }

private:
    TDeviceStatus ReadStatus(const TSerialPort* Port, const TLogFile* Log, bool Closed) const;

    std::unique_ptr<TMqttPublisher> Publisher;
    std::unique_ptr<TDevicePublishing> Device;
    std::string DeviceName;
    std::vector<TRoadChange> LeftChanges; // found by the last Finish, not yet taken
    int64_t LastStatusMs = 0;
    bool WasConnected = true;
    int64_t ReceivedBytes = 0;
    uint64_t RecordingLink = 0; // which TimeByRecording the log's time points belong to
};
