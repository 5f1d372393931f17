#pragma once
// A record listing as 'qmxtool decode --records' writes it: one record per line, the six fields
// Kind LaserNo Distance Param2 Param3 Param4 as whole numbers separated by tabs (or spaces).
// A header line of the six field names may come first.

#include "decode/LaserNode.h"

#include <cstdint>
#include <string>
#include <vector>

enum class TListingOutcome {
    NotAListing, // the first line is no record: the bytes are a raw stream
    Read,        // every line was a record
    Malformed,   // a listing with a line that is no record or a field out of range: Error names it
};

// Name is used in Error ("NAME:LINE: ...").
TListingOutcome ReadRecordListing(const std::vector<uint8_t>& Bytes, const std::string& Name,
                                  std::vector<TLaserNode>& Nodes, std::string& Error);
