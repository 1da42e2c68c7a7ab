/*
 * Lists disks and partitions from sysfs and tells whether a device is busy, and through what.
 * ReadBlockTopology turns the sysfs tree into a map of nodes linked by parent, partitions and
 * holders, while inUse gathers device numbers and names from the mount table, the swap list and
 * the root directory. IsSystemDisk and FindHolder then walk the map against that set without
 * touching the system. Device numbers are compared as "major:minor" text, so each source has to
 * yield the same form. Lists are sorted with NaturalLess.
 */
#include "platform/linux/LinuxDeviceCatalog.h"
#include "platform/linux/TextFile.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/linux/LinuxBlockDevice.h"

namespace tsn {

namespace fs = std::filesystem;

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Names in /proc files escape space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The first digit stops at 3 so that the value fits a byte: "\040" is 0*64 + 4*8 + 0 = 32,
        // a space. A backslash without three such digits after it is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out +=
                static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            // Skips the three digits; the loop's own step passes the backslash.
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits at runs of white space, so no field is empty. It must run before Unescape, or a name
// holding an escaped space would break into two fields.
std::vector<std::string> Split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> f;
    std::string w;
    while (in >> w) f.push_back(w);
    return f;
}

// Digit runs compare as numbers ("01" equals "1"; the caller breaks ties).
int NaturalCompare(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && IsDigit(a[ie])) ++ie;
            while (je < b.size() && IsDigit(b[je])) ++je;
            // Leading zeros are dropped but the last digit stays, so "00" compares as "0".
            size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            // Without leading zeros the longer run is the larger number (10 against 9), and runs
            // of equal length compare as text. Nothing is converted, so a long run cannot
            // overflow.
            if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
            if (int c = a.compare(is, ie - is, b, js, je - js); c != 0) return c < 0 ? -1 : 1;
            i = ie;
            j = je;
        } else {
            // Compared as unsigned, so bytes above 0x7F sort after ASCII whether or not char is
            // signed.
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
            ++i;
            ++j;
        }
    }
    // One name is used up: the one with text left sorts later, as "sda1" does after "sda".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// Sort key, compared in the order family, index, tail. An index of 0 marks a name kept whole in
// family, since lettered disks count from 1.
struct NameKey {
    std::string family;
    uint64_t index = 0;
    std::string tail;
};

// sd/hd/vd/xvd disks are lettered a…z, aa…zz, aaa…: the letters are a
// bijective base-26 number, and any digits after them a partition.
NameKey KeyOf(const std::string& name) {
    for (const char* prefix : {"xvd", "sd", "hd", "vd"}) {
        if (!StartsWith(name, prefix)) continue;
        size_t p = std::char_traits<char>::length(prefix);
        size_t e = p;
        while (e < name.size() && name[e] >= 'a' && name[e] <= 'z') ++e;
        // A bare prefix, or more than 12 letters, is treated as an ordinary name; the cap also
        // keeps the index well inside 64 bits.
        if (e == p || e - p > 12) break;
        // Anything but digits after the letters means this is no lettered disk or partition, so
        // the whole name becomes the family.
        if (!std::all_of(name.begin() + static_cast<long>(e), name.end(), IsDigit)) break;
        // Letters count 1 to 26: "sdz" gives 26 and "sdaa" gives 1*26 + 1 = 27, so it follows
        // directly.
        uint64_t index = 0;
        for (size_t k = p; k < e; ++k)
            index = index * 26 + static_cast<uint64_t>(name[k] - 'a' + 1);
        return {prefix, index, name.substr(e)};
    }
    return {name, 0, {}};
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
    NameKey ka = KeyOf(a), kb = KeyOf(b);
    if (int c = NaturalCompare(ka.family, kb.family); c != 0) return c < 0;
    if (ka.index != kb.index) return ka.index < kb.index;
    if (int c = NaturalCompare(ka.tail, kb.tail); c != 0) return c < 0;
    // Names that differ only in leading zeros, such as "md1" and "md01", are equal up to here;
    // comparing the bytes gives them a fixed order.
    return a < b;
}

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue":
    // optional fields end at "-", then file system type, source, options.
    std::vector<MountEntry> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = Split(line);
        // Six fixed fields and at least one more are needed, which also keeps f.begin() + 6 below
        // within the vector.
        if (f.size() < 7) continue;
        auto sep = std::find(f.begin() + 6, f.end(), "-");
        // The file system type and the source must follow the separator, because sep + 2 is read
        // below.
        if (sep == f.end() || f.end() - sep < 3) continue;
        if (f[2].find(':') == std::string::npos) continue;
        // The sample line above gives "98:0", "/mnt2" and "/dev/root".
        out.push_back({f[2], Unescape(f[4]), Unescape(*(sep + 2))});
    }
    return out;
}

std::vector<std::string> ParseSwaps(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    // The first line is dropped whatever it holds, so text passed in without a heading loses its
    // first entry.
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {  // "Filename  Type  Size  Used  Priority"
            header = false;
            continue;
        }
        std::vector<std::string> f = Split(line);
        if (!f.empty()) out.push_back(Unescape(f[0]));
    }
    return out;
}

bool IsSystemDisk(const BlockTopology& topo, const std::string& name, const DevicesInUse& inUse) {
    auto it = topo.find(name);
    if (it == topo.end()) return false;
    std::string disk = name;
    // A partition is replaced by its disk, so asking about sda1 also finds a mounted sda2. A
    // parent that the map lacks leaves the search at the name itself.
    if (!it->second.parent.empty() && topo.count(it->second.parent)) disk = it->second.parent;
    // Work list of devices still to check, growing upwards through partitions and holders, for
    // example sda, sda2, dm-0.
    std::vector<std::string> todo{disk};
    std::set<std::string> seen;
    while (!todo.empty()) {
        std::string n = std::move(todo.back());
        todo.pop_back();
        // A device stacked on several partitions is reached more than once; this visits it once
        // and also ends any loop in the data.
        if (!seen.insert(n).second) continue;
        // Tested before the lookup, so a holder that has no node of its own can still count as in
        // use.
        if (inUse.names.count(n)) return true;
        auto node = topo.find(n);
        if (node == topo.end()) continue;
        // A node whose "dev" could not be read has an empty number, which must not match anything.
        if (!node->second.devId.empty() && inUse.devIds.count(node->second.devId)) return true;
        for (const auto& p : node->second.partitions) todo.push_back(p);
        for (const auto& h : node->second.holders) todo.push_back(h);
    }
    return false;
}

std::string FindHolder(const BlockTopology& topo, const std::string& name,
                       const DevicesInUse& inUse) {
    // Unlike IsSystemDisk, the search starts at the name itself and never climbs to the parent, so
    // other partitions of the same disk are not reported.
    auto it = topo.find(name);
    if (it == topo.end()) return {};
    // Depth first from `name`: its partitions, then what is stacked on each,
    // remembering which of name's own devices a stacked one sits on.
    struct Step {
        std::string node;
        std::string base;  // empty for name and its partitions
    };
    std::vector<Step> order;
    std::vector<Step> todo{{name, {}}};
    std::set<std::string> seen;
    while (!todo.empty()) {
        Step st = std::move(todo.back());
        todo.pop_back();
        // Only the first path to a device is kept. If dm-0 sits on both sdb1 and sdb2, it is
        // reported on sdb1, the one visited first.
        if (!seen.insert(st.node).second) continue;
        order.push_back(st);
        auto node = topo.find(st.node);
        if (node == topo.end()) continue;
        // The base is handed on unchanged up the stack: with dm-1 on dm-0 on sdb2, both dm devices
        // carry sdb2.
        const std::string& base = st.base.empty() ? st.node : st.base;
        // The list is taken from its end, so pushing backwards visits the holders in their listed
        // order. Partitions are pushed after them and are therefore visited first.
        for (auto h = node->second.holders.rbegin(); h != node->second.holders.rend(); ++h)
            todo.push_back({*h, base});
        if (st.node == name)
            for (auto p = node->second.partitions.rbegin(); p != node->second.partitions.rend();
                 ++p)
                todo.push_back({*p, {}});
    }
    auto useOf = [&](const std::string& n) -> std::string {
        // Gives the recorded description, or plain "in use" when a key is in a set but has no
        // text.
        auto how = [&](const std::string& key) {
            auto h = inUse.how.find(key);
            return h != inUse.how.end() ? h->second : std::string("in use");
        };
        if (inUse.names.count(n)) return how(n);
        auto node = topo.find(n);
        if (node != topo.end() && !node->second.devId.empty() &&
            inUse.devIds.count(node->second.devId))
            return how(node->second.devId);
        return {};
    };
    // A real use anywhere in the stack is preferred, in visiting order, so a mount on the name
    // itself comes before one on a device above it.
    for (const Step& st : order) {
        const std::string use = useOf(st.node);
        if (use.empty()) continue;
        return st.base.empty() ? st.node + " is " + use : st.node + " on " + st.base + " is " + use;
    }
    // No use was found, so a holder alone now counts. Only the name and its own partitions are
    // checked, which makes the message name the device directly on top.
    for (const Step& st : order) {
        if (!st.base.empty()) continue;
        auto node = topo.find(st.node);
        if (node != topo.end() && !node->second.holders.empty())
            return st.node + " is held by " + node->second.holders.front();
    }
    return {};
}

BlockTopology ReadBlockTopology(const std::string& sysRoot) {
    BlockTopology topo;
    std::error_code ec;
    // Entry names of a directory in natural order; one that cannot be opened gives an empty list.
    // FindHolder reports in this order.
    auto names = [](const fs::path& dir) {
        std::vector<std::string> v;
        std::error_code e;
        for (const auto& d : fs::directory_iterator(dir, e))
            v.push_back(d.path().filename().string());
        std::sort(v.begin(), v.end(), NaturalLess);
        return v;
    };
    // stoull throws on text without a number, such as an empty file, and the size then counts as
    // 0.
    auto number = [](const fs::path& file) {
        try {
            return static_cast<uint64_t>(std::stoull(TrimText(ReadTextFile(file))));
        } catch (...) {
            return uint64_t{0};
        }
    };
    const fs::path block = fs::path(sysRoot) / "block";
    for (const std::string& name : names(block)) {
        const fs::path dir = block / name;
        // /sys/block holds whole disks only; a stray partition is left out.
        if (fs::exists(dir / "partition", ec)) continue;
        // A std::map keeps references valid when entries are added, so disk can still be used
        // while its partitions go into the same map.
        BlockNode& disk = topo[name];
        disk.devId = TrimText(ReadTextFile(dir / "dev"));
        disk.removable = TrimText(ReadTextFile(dir / "removable")) == "1";
        disk.sizeSectors = number(dir / "size");
        disk.holders = names(dir / "holders");
        for (const std::string& sub : names(dir)) {
            // A partition's name begins with its disk's (sda1, nvme0n1p1);
            // the many other entries are not looked at.
            if (sub.size() <= name.size() || sub.compare(0, name.size(), name) != 0 ||
                !fs::exists(dir / sub / "partition", ec))
                continue;
            BlockNode part;
            part.devId = TrimText(ReadTextFile(dir / sub / "dev"));
            part.parent = name;
            // Taken from the disk, so that logicalDrives can classify a partition from its own
            // node.
            part.removable = disk.removable;
            part.sizeSectors = number(dir / sub / "size");
            part.holders = names(dir / sub / "holders");
            topo[name].partitions.push_back(sub);
            topo[sub] = std::move(part);
        }
    }
    return topo;
}

// Expects the name of the disk, not of the partition; logicalDrives passes the parent.
LogicalKind ClassifyPartition(const std::string& diskName, bool diskRemovable) {
    // Optical drives report removable too; they are told apart first.
    if (StartsWith(diskName, "sr")) return LogicalKind::cdrom;
    if (StartsWith(diskName, "ram") || StartsWith(diskName, "zram")) return LogicalKind::ramdisk;
    return diskRemovable ? LogicalKind::removable : LogicalKind::fixed;
}

bool SysfsRemovable(const std::string& sysRoot, unsigned major, unsigned minor) {
    std::error_code ec;
    // The entry named "8:1" is a link to the device's directory; resolving it makes the parent
    // path below the disk's real directory. An unknown number fails here and counts as not
    // removable.
    fs::path p = fs::canonical(
        fs::path(sysRoot) / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)),
        ec);
    if (ec) return false;
    // For a partition the flag is read one level up, in the directory of its disk.
    if (fs::exists(p / "partition", ec)) p = p.parent_path();
    return TrimText(ReadTextFile(p / "removable")) == "1";
}

LinuxDeviceCatalog::LinuxDeviceCatalog(LinuxCatalogSources sources) : src_(std::move(sources)) {}

namespace {
bool IsRamDisk(const std::string& name) {
    return StartsWith(name, "ram") || StartsWith(name, "zram");
}
}  // namespace

std::vector<PhysicalDrive> LinuxDeviceCatalog::physicalDrives() {
    // Asked for at every open of a drive: the names and sizes of the disks
    // are read, not their partitions and holders.
    std::vector<PhysicalDrive> out;
    std::error_code ec;
    for (const auto& d : fs::directory_iterator(fs::path(src_.sysRoot) / "block", ec)) {
        const std::string name = d.path().filename().string();
        if (IsRamDisk(name) || fs::exists(d.path() / "partition", ec)) continue;
        // Stays 0 when the size cannot be read, which leaves the disk out of the list below.
        uint64_t size = 0;
        try {
            size = std::stoull(TrimText(ReadTextFile(d.path() / "size")));
        } catch (...) {
        }
        if (size != 0) out.push_back({name, "/dev/" + name});
    }
    std::sort(out.begin(), out.end(), [](const PhysicalDrive& a, const PhysicalDrive& b) {
        return NaturalLess(a.name, b.name);
    });
    return out;
}

std::vector<LogicalDrive> LinuxDeviceCatalog::logicalDrives() {
    std::vector<LogicalDrive> out;
    for (const auto& [name, node] : ReadBlockTopology(src_.sysRoot)) {
        // Whole disks have no parent; only partitions go on.
        if (node.parent.empty()) continue;
        out.push_back({name, "/dev/" + name, ClassifyPartition(node.parent, node.removable)});
    }
    // The map is in plain byte order, where sda10 comes before sda2.
    std::sort(out.begin(), out.end(), [](const LogicalDrive& a, const LogicalDrive& b) {
        return NaturalLess(a.name, b.name);
    });
    return out;
}

std::unique_ptr<BlockDevice> LinuxDeviceCatalog::open(const std::string& path, int& err,
                                                      OpenMode mode) {
    // The same sysfs root is passed on, so an opened device and the catalog read the same tree.
    return LinuxBlockDevice::open(path, err, src_.sysRoot, mode);
}

namespace {
// "/dev/mapper/vg-root" -> "dm-3"; a path that does not resolve keeps its own name.
std::string DevName(const std::string& path) {
    // Sysfs lists device-mapper nodes as dm-N, so links must be resolved before a name can match
    // the topology.
    std::error_code ec;
    fs::path p = fs::canonical(path, ec);
    return (ec ? fs::path(path) : p).filename().string();
}

// Same form as the sysfs "dev" file and the third mountinfo field, so the keys match as text.
std::string DevId(dev_t d) { return std::to_string(major(d)) + ":" + std::to_string(minor(d)); }
}  // namespace

DevicesInUse LinuxDeviceCatalog::inUse() {
    DevicesInUse inUse;
    // The first use found of a device is the one named.
    auto use = [&](const std::string& key, std::set<std::string>& set, const std::string& how) {
        set.insert(key);
        // emplace leaves an existing entry alone, so for a root already found in the mount table
        // "mounted at /" stays.
        inUse.how.emplace(key, how);
    };
    // Source names as well as numbers: btrfs reports an anonymous device
    // number in mountinfo and in stat("/").
    for (const MountEntry& m : ParseMountInfo(ReadTextFile(src_.mountinfoPath))) {
        use(m.devId, inUse.devIds, "mounted at " + m.mountPoint);
        // Sources such as "proc" name no device node.
        if (StartsWith(m.source, "/dev/"))
            use(DevName(m.source), inUse.names, "mounted at " + m.mountPoint);
    }
    for (const std::string& s : ParseSwaps(ReadTextFile(src_.swapsPath))) {
        // A swap file such as "/swapfile" is not a device and is passed over.
        if (!StartsWith(s, "/dev/")) continue;
        use(DevName(s), inUse.names, "active swap");
        struct stat st {};
        // Only a block device node has a meaningful st_rdev.
        if (::stat(s.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            use(DevId(st.st_rdev), inUse.devIds, "active swap");
    }
    // A number given in the sources replaces the stat of "/", so tests do not depend on the
    // machine they run on.
    if (!src_.rootDevId.empty()) {
        use(src_.rootDevId, inUse.devIds, "the device of /");
    } else if (struct stat st{}; ::stat("/", &st) == 0) {
        use(DevId(st.st_dev), inUse.devIds, "the device of /");
    }
    return inUse;
}

bool LinuxDeviceCatalog::isSystemDevice(const std::string& name) {
    // The topology and the uses are read anew on each call, so the answer follows mounts made
    // since the last one.
    std::string n = StartsWith(name, "/dev/") ? DevName(name) : name;
    return IsSystemDisk(ReadBlockTopology(src_.sysRoot), n, inUse());
}

std::string LinuxDeviceCatalog::holder(const std::string& name) {
    // With only sda2 mounted, asking for sda1 gives an empty text here, although isSystemDevice
    // says true for it.
    std::string n = StartsWith(name, "/dev/") ? DevName(name) : name;
    return FindHolder(ReadBlockTopology(src_.sysRoot), n, inUse());
}

}  // namespace tsn
