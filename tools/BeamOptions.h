#pragma once
// The beam pair's options, read alike by qmxtool vehicles and qmxtool capture:
// --pair FIRST,SECOND --spacing CM [--footprint CM] [--classes LIST].

#include "vehicles/BeamPairing.h"

#include <string>

class TCommandLine;

// Reads the options into Beams (left off when --pair is not given); false with Error when they
// are wrong or do not go together.
bool ReadBeamOptions(TCommandLine& Args, TBeamSettings& Beams, std::string& Error);
