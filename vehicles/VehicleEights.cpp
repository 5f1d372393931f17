// The vehicle detector eight records at a time: over the road where the records go one by one,
// for a candidate, under a vehicle and in the gap after it, while the readings of the laser come
// in every record (one laser) or in every other one (two lasers in turn), the records between
// them being other lasers' readings. Each run of eight leaves the detector exactly where taking
// its records one by one would.

#include "vehicles/VehicleDetector.h"

#include "files/time/TimeIndex.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint32_t HeadOf(const TLaserNode& Node) {
    uint32_t head;
    std::memcpy(&head, &Node, sizeof head);
    return head;
}

#if defined(__SSE2__)
// Eight records side by side: whether the readings of one laser lie where Ours says (16-bit lanes,
// all ones for a record that is to be one) within a range of distances, and every other record is
// a reading of another laser. Distances are compared as 16-bit numbers (saturated), exact for a
// range within 1..32767.
struct TEightReadings {
    __m128i Mask, Reading, KindBits, Below, Above;

    TEightReadings(uint32_t HeadMask, uint32_t Head, uint32_t HeadKindBits, int Low, int High)
        : Mask(_mm_set1_epi32(static_cast<int>(HeadMask))), Reading(_mm_set1_epi32(static_cast<int>(Head))),
          KindBits(_mm_set1_epi32(static_cast<int>(HeadKindBits))), Below(_mm_set1_epi16(static_cast<int16_t>(Low))),
          Above(_mm_set1_epi16(static_cast<int16_t>(High))) {}

    // True when the eight records from Nodes on are so; Distances then holds all eight distances
    // (those of other lasers' records too).
    template <int Step>
    bool Within(const TLaserNode* Nodes, __m128i Ours, __m128i& Distances) const {
        // The first eight bytes of each record (head, distance), then the heads and the distances apart.
        const auto pair = [Nodes](int k) {
            return _mm_castsi128_ps(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Nodes + k)),
                                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Nodes + k + 1))));
        };
        const __m128 a = pair(0), b = pair(2), c = pair(4), d = pair(6);
        const __m128i headsA = _mm_and_si128(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), Mask);
        const __m128i headsB = _mm_and_si128(_mm_castps_si128(_mm_shuffle_ps(c, d, _MM_SHUFFLE(2, 0, 2, 0))), Mask);
        Distances = _mm_packs_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))),
                                    _mm_castps_si128(_mm_shuffle_ps(c, d, _MM_SHUFFLE(3, 1, 3, 1))));
        const __m128i outside = _mm_or_si128(_mm_cmpgt_epi16(Distances, Above), _mm_cmplt_epi16(Distances, Below));
        __m128i odd;
        if constexpr (Step == 1) {
            (void)Ours;
            odd = _mm_or_si128(_mm_or_si128(_mm_xor_si128(headsA, Reading), _mm_xor_si128(headsB, Reading)), outside);
        } else {
            const __m128i ours = _mm_packs_epi32(_mm_cmpeq_epi32(headsA, Reading), _mm_cmpeq_epi32(headsB, Reading));
            // Any kind but a reading's (a vehicle record) in any record.
            const __m128i kinds = _mm_or_si128(_mm_and_si128(headsA, KindBits), _mm_and_si128(headsB, KindBits));
            odd = _mm_or_si128(_mm_or_si128(_mm_xor_si128(ours, Ours), kinds), _mm_and_si128(outside, Ours));
        }
        return _mm_movemask_epi8(_mm_cmpeq_epi8(odd, _mm_setzero_si128())) == 0xFFFF;
    }
};

// The 16-bit lanes of the records that are the laser's readings.
__m128i OursOf(int Step, int Phase) {
    if (Step == 1) return _mm_set1_epi16(-1);
    return Phase == 0 ? _mm_set_epi16(0, -1, 0, -1, 0, -1, 0, -1) : _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
}

// The smallest of the eight lanes.
int LowestLane(__m128i Lanes) {
    Lanes = _mm_min_epi16(Lanes, _mm_shuffle_epi32(Lanes, _MM_SHUFFLE(1, 0, 3, 2)));
    Lanes = _mm_min_epi16(Lanes, _mm_shuffle_epi32(Lanes, _MM_SHUFFLE(2, 3, 0, 1)));
    Lanes = _mm_min_epi16(Lanes, _mm_shufflelo_epi16(Lanes, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<int16_t>(_mm_cvtsi128_si32(Lanes));
}

// Whether the eight records from i on come before a moment: by their clock times (before Ends,
// in µs), or without them before the record RecordsLeft (counted from the block's first).
struct TBefore {
    const int64_t* Times = nullptr;
    int64_t RecordsLeft = 0;
    __m128i Until = _mm_setzero_si128(); // the first whole ms at or after Ends

    TBefore() = default;
    TBefore(const int64_t* NewTimes, int64_t Ends, int64_t NewRecordsLeft) : Times(NewTimes), RecordsLeft(NewRecordsLeft) {
        int64_t until = Ends / 1000;
        if (until * 1000 < Ends) ++until;
        Until = _mm_set1_epi64x(until);
    }

    // A time t (ms) is before Ends when t * 1000 < Ends, that is t < Until: t - Until is negative.
    // No time (the lowest number) gives a large positive difference, as it wraps.
    bool Eight(int i) const {
        if (!Times) return i + 7 < RecordsLeft;
        const auto below = [this, i](int k) {
            return _mm_sub_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Times + i + k)), Until);
        };
        const __m128i all = _mm_and_si128(_mm_and_si128(below(0), below(2)), _mm_and_si128(below(4), below(6)));
        return _mm_movemask_pd(_mm_castsi128_pd(all)) == 3;
    }
};

// Under a vehicle, or a candidate before its minimum time (kTimed): eight records at a time while
// they hold the laser's readings every Step records from Phase on, within the range (and before
// the moment). The level each run of four readings (with the three before them) holds may lower
// the lowest held level, and the last three become the recent readings. Last moves to the last
// reading, or for a candidate the last one below EndBelow. Returns where it stopped.
template <int Step, bool kTimed>
int TakeRunsUnder(const TEightReadings& Under, const TLaserNode* Nodes, int i, int Count, int Phase,
                  TSupportedLow& Low, int& Last, int EndBelow = 0, const TBefore& Before = {}) {
    static_assert(TSupportedLow::kSupport == 4, "the runs are of four readings");
    const __m128i ours = OursOf(Step, Phase);
    const __m128i endBelow = _mm_set1_epi16(static_cast<int16_t>(std::clamp(EndBelow, 0, 32767)));
    __m128i lowest = _mm_set1_epi16(static_cast<int16_t>(std::min(Low.Low, 32767)));
    // The readings before, in the lanes of the last three readings of a run of eight.
    const auto recent = [&Low](int k) { return static_cast<int16_t>(Low.Recent[k]); };
    __m128i before = Step == 1   ? _mm_set_epi16(recent(0), recent(1), recent(2), 0, 0, 0, 0, 0)
                     : Phase == 0 ? _mm_set_epi16(0, recent(0), 0, recent(1), 0, recent(2), 0, 0)
                                  : _mm_set_epi16(recent(0), 0, recent(1), 0, recent(2), 0, 0, 0);
    __m128i d;
    const int from = i;
    int last = -1;
    for (; i + 8 <= Count && Under.Within<Step>(Nodes + i, ours, d); i += 8) {
        if constexpr (kTimed) {
            if (!Before.Eight(i)) break;
            const int below = _mm_movemask_epi8(_mm_and_si128(_mm_cmplt_epi16(d, endBelow), ours));
            if (below != 0) last = i + (31 - __builtin_clz(static_cast<unsigned>(below))) / 2;
        }
        // No reading lower than the lowest held in its lane: no run of four with them holds a
        // lower level (each holds at least its own readings).
        if (_mm_movemask_epi8(_mm_and_si128(_mm_cmplt_epi16(d, lowest), ours)) == 0) {
            before = d;
            continue;
        }
        // Each reading and the three before it, lane by lane.
        const __m128i back1 = _mm_or_si128(_mm_slli_si128(d, 2 * Step), _mm_srli_si128(before, 16 - 2 * Step));
        const __m128i back2 = _mm_or_si128(_mm_slli_si128(d, 4 * Step), _mm_srli_si128(before, 16 - 4 * Step));
        const __m128i back3 = _mm_or_si128(_mm_slli_si128(d, 6 * Step), _mm_srli_si128(before, 16 - 6 * Step));
        __m128i held = _mm_max_epi16(_mm_max_epi16(d, back1), _mm_max_epi16(back2, back3));
        if constexpr (Step != 1)
            held = _mm_or_si128(_mm_and_si128(held, ours), _mm_andnot_si128(ours, _mm_set1_epi16(INT16_MAX)));
        lowest = _mm_min_epi16(lowest, held);
        before = d;
    }
    if (i == from) return i;
    Low.Low = std::min(Low.Low, LowestLane(lowest));
    Low.Seen = std::min(Low.Seen + (i - from) / Step, 1 << 30);
    const int lastReading = i - Step + Phase;
    for (int k = 0; k < 3; ++k)
        Low.Recent[k] = Nodes[lastReading - k * Step].Distance;
    if (!kTimed) last = lastReading;
    if (last >= 0) Last = last;
    return i;
}

// In a gap: eight records at a time while they hold the laser's readings every Step records from
// Phase on, all within the range (the road), and come before the gap's end. Last moves to the
// last reading. Returns where it stopped.
template <int Step>
int TakeRunsInGap(const TEightReadings& Road, const TLaserNode* Nodes, int i, int Count, int Phase,
                  const TBefore& Before, int& Last) {
    const __m128i ours = OursOf(Step, Phase);
    __m128i distances;
    const int from = i;
    while (i + 8 <= Count && Road.Within<Step>(Nodes + i, ours, distances) && Before.Eight(i))
        i += 8;
    if (i > from) Last = i - Step + Phase;
    return i;
}

#endif

} // namespace

bool TVehicleDetector::ReadingsPattern(const TLaserNode* Nodes, int& Step, int& Phase) const {
    const bool first = (HeadOf(Nodes[0]) & ReadingMask) == Reading, second = (HeadOf(Nodes[1]) & ReadingMask) == Reading;
    Step = first && second ? 1 : 2;
    Phase = first ? 0 : 1;
    return first || second;
}

// Over the road, where the records go one by one: eight records at a time while all their
// readings are the road, taking the level's samples among them. Returns where it stopped.
int TVehicleDetector::SkipRoadEights(const TLaserNode* Nodes, int i, int Count, const int64_t* Times) {
    static_assert(kTrackEvery > 8);
#if defined(__SSE2__)
    int step = 0, phase = 0;
    const int low = std::max(EnterBelow, 1), high = std::min(FartherAbove, 32766);
    if (!SeenReading || low > high || i + 8 > Count || !ReadingsPattern(Nodes + i, step, phase)) return i;
    const TEightReadings road(ReadingMask, Reading, KindBits, low, high);
    const __m128i ours = OursOf(step, phase);
    __m128i d;
    for (; i + 8 <= Count && (step == 1 ? road.Within<1>(Nodes + i, ours, d) : road.Within<2>(Nodes + i, ours, d)); i += 8) {
        // A sample that would move the level (and the range these eight were read against) goes
        // one by one.
        if (NextSampleFrom < Fed + i + 8 && RoadReadings + 8 >= kTrackEvery) break;
        // The samples among them: the first reading from each stretch's start.
        while (NextSampleFrom < Fed + i + 8) {
            int k = static_cast<int>(std::max<int64_t>(NextSampleFrom - Fed, i));
            if (((k - i) & (step - 1)) != phase) ++k;
            if (k >= i + 8) break;
            IsSample(Fed + k);
            SampleRoad(Nodes[k].Distance, Times, k);
        }
    }
    return i;
#else
    (void)Nodes, (void)Count, (void)Times;
    return i;
#endif
}

// Eight records at a time of a candidate, while its readings are within BackAbove and come before
// it lasts the minimum time (Begins, or BeginsRecord without clock times); Last moves to the last
// one beyond the threshold. Returns where it stopped.
int TVehicleDetector::SkipEightsOfCandidate(const TLaserNode* Nodes, int i, int Count, const int64_t* Times,
                                            int64_t Begins, int64_t BeginsRecord, int& Last) {
#if defined(__SSE2__)
    int step = 0, phase = 0;
    if (Low.Seen < TSupportedLow::kSupport || BackAbove > 32766 || BackAbove < 1 || i + 8 > Count ||
        !ReadingsPattern(Nodes + i, step, phase))
        return i;
    const TEightReadings under(ReadingMask, Reading, KindBits, 1, BackAbove);
    const TBefore before(Times, Begins, BeginsRecord - Fed);
    return step == 1 ? TakeRunsUnder<1, true>(under, Nodes, i, Count, 0, Low, Last, EnterBelow, before)
                     : TakeRunsUnder<2, true>(under, Nodes, i, Count, phase, Low, Last, EnterBelow, before);
#else
    (void)Nodes, (void)Count, (void)Times, (void)Begins, (void)BeginsRecord, (void)Last;
    return i;
#endif
}

// Eight records at a time under a vehicle (readings 1 to High). Returns where it stopped.
int TVehicleDetector::SkipEightsUnder(const TLaserNode* Nodes, int i, int Count, int High, int& Last) {
#if defined(__SSE2__)
    int step = 0, phase = 0;
    if (Low.Seen < TSupportedLow::kSupport || High > 32766 || High < 1 || i + 8 > Count ||
        !ReadingsPattern(Nodes + i, step, phase))
        return i;
    const TEightReadings under(ReadingMask, Reading, KindBits, 1, High);
    return step == 1 ? TakeRunsUnder<1, false>(under, Nodes, i, Count, 0, Low, Last)
                     : TakeRunsUnder<2, false>(under, Nodes, i, Count, phase, Low, Last);
#else
    (void)Nodes, (void)Count, (void)High, (void)Last;
    return i;
#endif
}

// Eight records at a time in a gap, while the readings are road readings (beyond BackAbove) that
// come before the gap's end (Ends, or EndsRecord without clock times). Returns where it stopped.
int TVehicleDetector::SkipEightsInGap(const TLaserNode* Nodes, int i, int Count, const int64_t* Times, int64_t Ends,
                                      int64_t EndsRecord, int& Last) const {
#if defined(__SSE2__)
    int step = 0, phase = 0;
    if (BackAbove < 0 || BackAbove > 32766 || i + 8 > Count || !ReadingsPattern(Nodes + i, step, phase)) return i;
    const TEightReadings road(ReadingMask, Reading, KindBits, BackAbove + 1, INT16_MAX);
    const TBefore before(Times, Ends, EndsRecord - Fed);
    return step == 1 ? TakeRunsInGap<1>(road, Nodes, i, Count, 0, before, Last)
                     : TakeRunsInGap<2>(road, Nodes, i, Count, phase, before, Last);
#else
    (void)Nodes, (void)Count, (void)Times, (void)Ends, (void)EndsRecord, (void)Last;
    return i;
#endif
}
