#pragma once
// Vehicle detection that follows the window's node buffer: the records appended since the last
// look are fed with their times; a buffer that dropped its oldest records keeps its vehicles, a
// buffer replaced (a file loaded, the buffer emptied) starts a new run.

#include "files/timeline/NodeTimes.h"
#include "vehicles/VehicleRun.h"

#include <memory>
#include <vector>

class TVehicleFeed {
public:
    explicit TVehicleFeed(const TVehicleSettings& Settings = {}, const TBeamSettings& Beams = {})
        : Settings(Settings), Beams(Beams), Run(std::make_unique<TVehicleRun>(Settings, Beams)) {}

    // Starts anew on the buffer as it is now (Dropped: the buffer's count of dropped records).
    void Restart(int64_t Dropped);
    void SetSettings(const TVehicleSettings& NewSettings, int64_t Dropped);
    // Two beams paired (speed, length, class, direction), or none: the run starts anew.
    void SetBeams(const TBeamSettings& NewBeams, int64_t Dropped);
    // Feeds the records not fed yet. True when the vehicle list changed. Breaks (buffer indexes
    // of the first records after breaks in the stream, in order): a vehicle under the sensor ends
    // at its last reading before each.
    bool Follow(const TLaserNode* Nodes, int Count, int64_t Dropped, const TNodeTimes& Times,
                const std::vector<int>* Breaks = nullptr);
    // The buffer holds all its records (a loaded file): a vehicle still open at the end ends.
    bool FinishFile();

    const std::vector<TVehicleEntry>& Entries() const { return Run->Entries(); }
    const std::vector<TRoadChange>& RoadChanges() const { return Run->RoadChanges(); }
    const TDataSpans& Spans() const { return Run->Spans(); }
    const TVehicleSettings& GetSettings() const { return Settings; }
    const TBeamSettings& GetBeams() const { return Beams; }
    // The buffer index of a record of the run, or -1 when it was dropped.
    int BufferIndex(int64_t Record, int64_t Dropped) const;

private:
    TVehicleSettings Settings;
    TBeamSettings Beams;
    std::unique_ptr<TVehicleRun> Run;
    int64_t DroppedAtStart = 0; // the buffer's dropped count when the run began
    int64_t Fed = 0;            // records of the run fed so far
    bool Finished = false;
    std::vector<int64_t> BlockTimes;
};
