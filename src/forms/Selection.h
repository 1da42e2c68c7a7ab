#pragma once
#include <optional>
#include <string>
#include <vector>

#include "shell/App.h"

namespace tsn {

std::string HexText(unsigned value, int minDigits = 2);
void SelectChannel(App& a);
void UpdatePortIndicator(App& a);
void SetStatusPortFromCheckbox(App& a);
void aschkClick(App& a);
void slavechkClick(App& a);

// Port permission for the selected channel; logs a warning when a kernel
// driver has claimed its ports.
bool GrantPortAccess(App& a, std::string& reason);

}  // namespace tsn

namespace tsn {

// One entry of the device list, as the listing found it.
enum class ApiDeviceState : uint8_t {
    ready,            // opened and sized (a real disk also asked IDENTIFY)
    inUse,            // the system uses it: sized by the kernel, sent no command
    disconnected,     // would not open
    invalidGeometry,  // opened, but gave no size
};
enum class ApiDeviceKind : uint8_t { ata, other, logical, unusable };

struct ApiDevice {
    std::string drive;  // what --api and the list's first column take: "0", "1" ..., or
                        // a logical drive's name
    std::string name;   // the kernel's name of the device ("sdb", "sdb1")
    bool logical = false;
    LogicalKind logicalKind = LogicalKind::unknown;
    ApiDeviceState state = ApiDeviceState::disconnected;
    bool ata = false;          // answered IDENTIFY
    bool removable = false;    // removable media, as the kernel says
    bool virtualDisk = false;  // a geometry no real disk has
    int64_t sectors = 0;       // 0: size unknown
    uint32_t sectorBytes = 0;  // 0: unknown
    std::optional<std::string> model;  // from IDENTIFY, else SCSI INQUIRY
    std::string holder;                // what uses it (inUse)
};

ApiDeviceKind KindOf(const ApiDevice& d);
// "ATA", "other", "logical" or "unusable".
const char* ApiDeviceKindName(ApiDeviceKind k);
// The list's size and note columns.
std::string ApiDeviceSizeText(const ApiDevice& d);
std::string ApiDeviceNote(const ApiDevice& d);

// What the listing looks at besides the physical drives.
struct ApiListOptions {
    bool onlyScsi = false;        // no IDENTIFY: every drive is asked as SCSI
    bool logicalDrives = false;   // list the logical drives too
    bool ignoreFloppies = false;  // ... but no floppy drive
};
ApiListOptions ApiListOptionsOf(const MainForm& f);
// Every drive --api can name: the first 25 physical drives up to the
// highest that opens (read-only; a drive in use is sent no command), then
// the logical drives. Leaves the sector size of the last drive sized in the
// context, as the window's listing always has.
std::vector<ApiDevice> ListApiDevices(App& a, const ApiListOptions& o);

// Size text of the device list: "0", "512 B", "10240 kB", "10 MB", "1863 GB".
std::string ApiSizeText(int64_t totalSectors, uint32_t sectorSize, uint32_t sectorsPerMiB);
Rgb ApiListCellColor(const ListRow& row, int column);

void APIRgClick(App& a);
// The access-mode switch; without listDevices API mode is set up without the
// device list, the "API access enabled" line and the passport read (for a
// front end that names the device itself).
void SwitchAccessMode(App& a, bool listDevices);
// Fills the device list from ListApiDevices.
void EnumerateApiDevices(App& a);
void ApiListSelect(App& a, int row);
void ApiListDblClick(App& a);
void ApiNumEditChange(App& a);
void BasePortEditChange(App& a);
void AltPortEditChange(App& a);
void SetBlockSizeChoices(App& a, bool wide);
void LogicChkClick(App& a);
void SetSelectionControlsEnabled(App& a, bool enable);

}  // namespace tsn
