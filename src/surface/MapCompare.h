#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "surface/ScanMap.h"

namespace tsn {

// One stretch that changed between two maps of a drive.
struct MapChange {
    int64_t lba = 0;
    int64_t sectors = 0;
    int fromClass = 0, toClass = 0;  // slower blocks: their time classes
    MapState from = MapState::untried, to = MapState::untried;
};

// What changed from an older scan map of a drive to a newer one.
struct MapComparison {
    std::string oldPath, newPath;
    MapDrive oldDrive, newDrive;
    bool byClass = false;  // both sidecars read: slower means a higher time class
    std::vector<MapChange> becameBad, slower, recovered;
    int64_t badSectors = 0, slowerSectors = 0, recoveredSectors = 0;
    std::string warning;  // the maps name different drives
    bool worse() const { return !becameBad.empty() || !slower.empty(); }
};

// Empty on success, else why the maps cannot be compared.
std::string CompareMaps(const std::string& oldPath, const std::string& newPath, MapComparison& out);
// As the CLI prints it and the window's dialog shows it.
std::string ComparisonText(const MapComparison& c);
std::string ComparisonJson(const MapComparison& c);

}  // namespace tsn
