#pragma once
// Vehicle classes by length, as traffic counts use them: a table of upper bounds in metres. A
// length equal to a bound belongs to the class below it; a vehicle without a measured length is
// "unknown".

#include <string>

enum class TVehicleClass { Motorcycle, Car, Van, TruckBus, Long, Unknown };
constexpr int kVehicleClassCount = 6;

// "motorcycle", "car", "van", "truck_bus", "long", "unknown".
const char* VehicleClassName(TVehicleClass Class);

struct TClassTable {
    // Upper bounds of motorcycle, car, van and truck or bus; longer is a long vehicle.
    double UpToM[4] = {2.5, 5.5, 7.5, 13.0};

    TVehicleClass Classify(double LengthM) const;
    // "2.5,5.5,7.5,13": four rising bounds between 0.5 and 40 m. False with Error set otherwise.
    bool Parse(const std::string& Text, std::string& Error);
    std::string Text() const;
    bool operator==(const TClassTable&) const = default;
};
