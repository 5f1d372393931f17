/*
 * Sorts lengths into classes by a table of four upper bounds, and converts that table to and from
 * its comma-separated text.
 */
#include "vehicles/VehicleClasses.h"

#include <cstdio>
#include <cstdlib>

const char* VehicleClassName(TVehicleClass Class) {
    switch (Class) {
    case TVehicleClass::Motorcycle: return "motorcycle";
    case TVehicleClass::Car: return "car";
    case TVehicleClass::Van: return "van";
    case TVehicleClass::TruckBus: return "truck_bus";
    case TVehicleClass::Long: return "long";
    case TVehicleClass::Unknown: return "unknown";
    }
    return "unknown";
}

// Written as a negated test so that NaN also comes out as Unknown, along with zero and negative
// lengths.
TVehicleClass TClassTable::Classify(double LengthM) const {
    if (!(LengthM > 0)) return TVehicleClass::Unknown;
    // The index doubles as the class, so the enum's first four values must stay in the order of
    // the bounds. With the default table 5.5 m stops at index 1, Car, and 5.6 m at index 2, Van.
    for (int i = 0; i < 4; ++i)
        if (LengthM <= UpToM[i]) return static_cast<TVehicleClass>(i);
    return TVehicleClass::Long;
}

bool TClassTable::Parse(const std::string& Text, std::string& Error) {
    double bounds[4];
    const char* p = Text.c_str();
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        bounds[i] = std::strtod(p, &end);
        const bool last = i == 3;
        if (end == p || (last ? *end != '\0' : *end != ',')) {
            Error = "class bounds \"" + Text + "\" are not four lengths in metres, such as 2.5,5.5,7.5,13";
            return false;
        }
        // strtod accepts "nan", which fails every comparison; the negated tests refuse it.
        if (!(bounds[i] >= 0.5 && bounds[i] <= 40) || (i > 0 && !(bounds[i] > bounds[i - 1]))) {
            Error = "class bounds \"" + Text + "\" must rise, each between 0.5 and 40 m";
            return false;
        }
        p = end + 1;
    }
    // Copied only once all four have passed, so a refused text leaves the table as it was.
    for (int i = 0; i < 4; ++i)
        UpToM[i] = bounds[i];
    return true;
}

std::string TClassTable::Text() const {
    char text[80];
    std::snprintf(text, sizeof text, "%g,%g,%g,%g", UpToM[0], UpToM[1], UpToM[2], UpToM[3]);
    return text;
}
