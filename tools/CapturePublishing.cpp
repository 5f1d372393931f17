/*
 * Turns the publishing options of a capture into a running MQTT publisher and tells on the
 * terminal what became of it. Configure fills Options, which Start hands to Publishing, so they
 * run in that order; Alarm and Tick feed the publisher while the capture runs, and Finish ends it.
 * Tick and Finish both pass pending news on through TellEvents, and both do nothing when
 * Publishing is not active. News and losses go to standard error, the closing count to standard
 * output.
 */
#include "CapturePublishing.h"

#include "BeamOptions.h"
#include "CommandLine.h"

#include "files/time/TimeIndex.h"

#include <cstdio>

// A name read by Configure has to be listed here as well, since TCommandLine::Parse refuses an
// option it was not given as unknown.
const std::set<std::string>& TCapturePublishing::ValueOptions() {
    static const std::set<std::string> options = {"--publish", "--publish-auth", "--publish-every", "--publish-ca",
                                                  "--pair", "--spacing", "--footprint", "--classes"};
    return options;
}

const char* TCapturePublishing::Usage() {
    return "\n"
           "Publishing (see docs/mqtt.md): --publish mqtt://HOST[:PORT]/PREFIX (or mqtts://) sends the device's\n"
           "status to PREFIX/status, its records as CSV lines to PREFIX/records and its vehicle records to\n"
           "PREFIX/vehicles while it records, and with --height-limit each over-height alarm at once to\n"
           "PREFIX/alarms; a broker that is slow or away never holds up the recording.\n"
           "  --publish-auth FILE  user=NAME and password=SECRET lines (else QMX_PUBLISH_USER and\n"
           "                       QMX_PUBLISH_PASSWORD); a password is never taken from the command line\n"
           "  --publish-every N    publish every Nth reading (default 1; 0: no records, status and vehicles only)\n"
           "  --publish-ca FILE    mqtts: the certificate authorities to trust (default: the system's)\n"
           "  --pair FIRST,SECOND --spacing CM [--footprint CM] [--classes LIST]\n"
           "                       two beams along the lane, as qmxtool vehicles takes them: each vehicle\n"
           "                       published carries speed_kmh, length_m, class and direction (else null)\n"
           "A road that moves for good (closer or farther) is told on standard error and in the status.\n"
           "Exit status 5 when the recording is complete but messages could not be published.\n";
}

bool TCapturePublishing::Configure(TCommandLine& Args, std::string& Error) {
    const bool any = Args.Has("--publish-auth") || Args.Has("--publish-every") || Args.Has("--publish-ca");
    if (!Args.Has("--publish")) {
        if (any) Error = "--publish-auth, --publish-every and --publish-ca go with --publish";
        else if (Args.Has("--pair")) Error = "--pair goes with --publish: a capture measures vehicles only to publish them";
        else if (!ReadBeamOptions(Args, Options.Beams, Error)) return false; // --spacing without --pair
        // The outcome is read from Error itself, so the caller must pass it in empty: leftover
        // text would make a capture without --publish fail.
        return Error.empty();
    }
    if (!ReadBeamOptions(Args, Options.Beams, Error)) return false;
    long long every = 1;
    if (!Args.IntValue("--publish-every", 1, 0, 1000000, every)) {
        Error = Args.ErrorText();
        return false;
    }
    // The upper limit of 1000000 checked above keeps this cast to int exact.
    Options.Every = static_cast<int>(every);
    // Value cannot be empty here: --publish was found above, and Parse stores a value for each
    // value option it accepts.
    Options.Url = *Args.Value("--publish");
    Options.AuthFile = Args.Value("--publish-auth").value_or("");
    Options.CaFile = Args.Value("--publish-ca").value_or("");
    return TPortPublishing::Check(Options, Error);
}

bool TCapturePublishing::Start(const std::string& NewDevice, int Baud, std::string& Error) {
    Device = NewDevice;
    // Passes on the member copy rather than the caller's string, so the name lives as long as this
    // object.
    return Publishing.Start(Options, Device, Baud, Error);
}

void TCapturePublishing::Alarm(const TOverheightAlarm& Raised) {
    Publishing.Alarm(Raised);
}

void TCapturePublishing::Tick(const TSerialPort& Port, const TLogFile& Log) {
    if (!Publishing.Active()) return;
    Publishing.Tick(Port, &Log);
    TellEvents();
}

// Client() is used without a null check, so callers test Publishing.Active() first, as Tick and
// Finish do.
void TCapturePublishing::TellEvents() {
    for (const std::string& event : Publishing.Client()->TakeEvents())
        std::fprintf(stderr, "qmxtool capture: %s\n", event.c_str());
    for (const TRoadChange& c : Publishing.TakeRoadChanges()) {
        char when[32];
        *FormatUtcTime(c.TimeMs, when) = '\0';
        const int laser = Publishing.DetectionLaser();
        // A negative laser number adds nothing; laser 2 and record 1200 give "(record 1200, laser
        // 2)".
        const std::string ofLaser = laser < 0 ? "" : ", laser " + std::to_string(laser);
        std::fprintf(stderr,
                     "qmxtool capture: warning: the road moved from %d cm to %d cm at %s (record %lld%s); "
                     "vehicles are measured against the new level from there\n",
                     c.FromCm, c.ToCm, *when ? when : "an unknown time", static_cast<long long>(c.Record),
                     ofLaser.c_str());
    }
}

bool TCapturePublishing::Finish(const TSerialPort& Port, TLogFile& Log) {
    if (!Publishing.Active()) return true;
    Publishing.Finish(&Port, &Log, 5000);
    // Tells the events of the final flush too, which no later Tick would pick up.
    TellEvents();
    TMqttPublisher& client = *Publishing.Client();
    const std::string url = client.Target().Text();
    const TPublishLosses lost = client.Losses();
    std::printf("published %lld messages to %s\n", static_cast<long long>(client.SentMessages()), url.c_str());
    if (lost.Any()) std::fprintf(stderr, "qmxtool capture: could not publish %s\n", LossesText(lost).c_str());
    const bool reached = client.Connections() > 0;
    if (!reached) std::fprintf(stderr, "qmxtool capture: never reached the broker at %s\n", url.c_str());
    // Both tests are needed: a run that lost nothing but never connected still counts as
    // unpublished.
    return !lost.Any() && reached;
}
