#pragma once
// qmxtool capture --publish: the options, and the glue between the capture loop and the core's
// publisher. Publishing never holds up the recording: it only queues.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

class TCommandLine;
class TDevicePublishing;
class TLogFile;
class TMqttPublisher;
class TSerialPort;

class TCapturePublishing {
public:
    TCapturePublishing();
    ~TCapturePublishing();

    static const std::set<std::string>& ValueOptions();
    static const char* Usage();

    // Reads the publishing options; false with Error when they are wrong.
    bool Configure(TCommandLine& Args, std::string& Error);
    bool Enabled() const { return !Url.empty(); }
    // Starts the publisher thread; false with Error when publishing cannot begin.
    bool Start(const std::string& Device, int Baud, std::string& Error);
    void Received(const uint8_t* Data, int Count);
    // For each pass of the capture loop: batches, status and connection news on stderr.
    void Tick(const TSerialPort& Port, const TLogFile& Log, int64_t Received);
    // The final status, then the rest of the queue is sent; prints what was published and lost.
    // False when anything could not be published.
    bool Finish(const TSerialPort& Port, TLogFile& Log, int64_t Received);

private:
    void TellEvents();

    std::string Url, AuthFile, CaFile;
    int Every = 1;
    std::unique_ptr<TMqttPublisher> Publisher;
    std::unique_ptr<TDevicePublishing> Device;
    int64_t LastStatusMs = 0;
    bool WasConnected = true;
};
