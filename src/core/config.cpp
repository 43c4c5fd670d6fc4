/*
 * Keeps the one in-memory appConfig record behind a reader-writer lock and mirrors it to
 * config.json. Readers take the lock shared and apply defaults for unset members. Each setter
 * changes the record under the exclusive lock, releases it, then calls saveConfig, which copies
 * the record and draws a sequence number under the shared lock and hands both to writeSnapshot.
 * writeSnapshot serialises file writers and drops a copy older than one already written.
 * encodeConfig and decodeConfig define the file format, loadConfig replaces the record from the
 * file, and some switches read environment variables ahead of the record.
 */
#include "core/config.h"

#include <atomic>
#include <mutex>

#include "core/text.h"
#include "platform/paths.h"

namespace {

// Guards g_cfg: readers take it shared, setters and loadConfig take it exclusively, and
// configMutex hands it to callers that change the relay identity and bonds.
std::shared_mutex g_mu;
appConfig g_cfg;
// Serialises writers of the file. Snapshots are numbered while the record
// lock is held; a snapshot older than one already written is dropped, so the
// file always ends with the newest state. save_mu is never taken before g_mu.
std::mutex g_save_mu;
std::atomic<uint64_t> g_snap_seq{0};  // taken while g_mu is held
uint64_t g_written_seq = 0;   // guarded by g_save_mu

constexpr unsigned kDirMode = 0700;
constexpr unsigned kFileMode = 0600;

// Values are trimmed and lowercased first, so " On " and "TRUE" count; text in neither list,
// including empty, is neither yes nor no.
bool envSaysYes(const std::string& v) {
    std::string s = toLowerASCII(trimSpace(v));
    return s == "1" || s == "on" || s == "yes" || s == "true";
}
bool envSaysNo(const std::string& v) {
    std::string s = toLowerASCII(trimSpace(v));
    return s == "0" || s == "no" || s == "off" || s == "false";
}

// An unset optional is written as JSON null, which decodeConfig turns back into nullopt, so unset
// and false stay distinct across a save and load.
Json optBool(const std::optional<bool>& b) { return b ? Json(*b) : Json(nullptr); }

Status writeSnapshot(const appConfig& snap, uint64_t seq) {
    std::lock_guard<std::mutex> lk(g_save_mu);
    // Example: saves numbered 5 and 6 race; if 6 takes this lock first it records 6, and 5 then
    // returns ok without writing, so the older copy cannot overwrite the newer file. The number is
    // recorded before the write, so a failed write still blocks older copies.
    if (seq < g_written_seq) return Status::ok();
    g_written_seq = seq;
    std::string dir = configDir();
    // The folder is made before each write, so the file can be written even if the folder was
    // removed.
    if (auto st = platform::makeDirs(dir, kDirMode); !st) return st;
    return platform::writeFileAtomic(configPath(), encodeConfig(snap), kFileMode);
}

}  // namespace

// Takes the first non-empty of APPDATA and XDG_CONFIG_HOME, else .config under the home folder;
// the environment is reread on every call.
std::string configDir() {
    std::string appdata = platform::envVar("APPDATA");
    if (!appdata.empty()) return platform::joinPath(appdata, "Ferrolink");
    std::string xdg = platform::envVar("XDG_CONFIG_HOME");
    if (!xdg.empty()) return platform::joinPath(xdg, "Ferrolink");
    return platform::joinPath(platform::joinPath(platform::homeDir(), ".config"), "Ferrolink");
}

std::string configPath() { return platform::joinPath(configDir(), "config.json"); }

std::string defaultRecvDir() {
    std::string home = platform::homeDir();
    // Without a home folder the result is a relative path, resolved against the working directory.
    if (home.empty()) return platform::joinPath("Downloads", "Ferrolink");
    return platform::joinPath(platform::joinPath(home, "Downloads"), "Ferrolink");
}

std::string recvDir() {
    std::shared_lock lk(g_mu);
    if (!g_cfg.RecvDir.empty()) return g_cfg.RecvDir;
    // The lock is released before the default is built, since that reads only the environment.
    lk.unlock();
    return defaultRecvDir();
}

std::string topcDir() { return platform::joinPath(recvDir(), "ToPhone"); }

// Json is ordered_json, so members are written in the order assigned here.
std::string encodeConfig(const appConfig& c) {
    Json j = Json::object();
    j["recv_dir"] = c.RecvDir;
    j["settings_open"] = optBool(c.SettingsOpen);
    j["auto_cleanup"] = c.AutoCleanup;
    j["clip_sync"] = optBool(c.ClipSync);
    j["lan_full_scan"] = optBool(c.LanFullScan);
    j["circle_name"] = c.CircleName;
    if (c.DeviceAliases) {
        // Converted to a map of Json values for jsonTable, so the aliases come out sorted by key.
        std::map<std::string, Json> m(c.DeviceAliases->begin(), c.DeviceAliases->end());
        j["device_aliases"] = jsonTable(m);
    } else {
        j["device_aliases"] = nullptr;
    }
    j["device_id"] = c.DeviceID;
    j["device_secret"] = c.DeviceSecret;
    j["relay_url"] = c.RelayURL;
    if (c.WanBonds) {
        Json arr = Json::array();
        for (const auto& b : *c.WanBonds) {
            Json o = Json::object();
            o["bond_id"] = b.BondID;
            o["token"] = b.Token;
            o["peer_id"] = b.PeerID;
            o["peer_name"] = b.PeerName;
            o["peer_kind"] = b.PeerKind;
            arr.push_back(std::move(o));
        }
        j["wan_bonds"] = std::move(arr);
    } else {
        j["wan_bonds"] = nullptr;
    }
    return jsonMarshalIndent(j);
}

bool decodeConfig(std::string_view text, appConfig& c) {
    auto doc = jsonParse(text);
    // Malformed text gives false; a document that is just null gives true and changes nothing; any
    // other non-object, such as a number, gives false.
    if (!doc || !doc->is_object()) return doc.has_value() && doc->is_null();
    const Json& j = *doc;
    // A member of the wrong type is skipped; the others still apply.
    if (auto* m = jsonMember(j, "recv_dir"); m && m->is_string()) c.RecvDir = m->get<std::string>();
    if (auto* m = jsonMember(j, "settings_open"); m && (m->is_boolean() || m->is_null()))
        c.SettingsOpen = m->is_null() ? std::nullopt : std::optional<bool>(m->get<bool>());
    if (auto* m = jsonMember(j, "auto_cleanup"); m && m->is_boolean()) c.AutoCleanup = m->get<bool>();
    if (auto* m = jsonMember(j, "clip_sync"); m && (m->is_boolean() || m->is_null()))
        c.ClipSync = m->is_null() ? std::nullopt : std::optional<bool>(m->get<bool>());
    if (auto* m = jsonMember(j, "lan_full_scan"); m && (m->is_boolean() || m->is_null()))
        c.LanFullScan = m->is_null() ? std::nullopt : std::optional<bool>(m->get<bool>());
    if (auto* m = jsonMember(j, "circle_name"); m && m->is_string()) c.CircleName = m->get<std::string>();
    // A member that is neither null nor an object leaves the aliases as they were; non-string
    // alias values are dropped one by one.
    if (auto* m = jsonMember(j, "device_aliases"); m) {
        if (m->is_null()) {
            c.DeviceAliases.reset();
        } else if (m->is_object()) {
            std::map<std::string, std::string> aliases;
            for (auto it = m->begin(); it != m->end(); ++it)
                if (it.value().is_string()) aliases[it.key()] = it.value().get<std::string>();
            c.DeviceAliases = std::move(aliases);
        }
    }
    if (auto* m = jsonMember(j, "device_id"); m && m->is_string()) c.DeviceID = m->get<std::string>();
    if (auto* m = jsonMember(j, "device_secret"); m && m->is_string()) c.DeviceSecret = m->get<std::string>();
    if (auto* m = jsonMember(j, "relay_url"); m && m->is_string()) c.RelayURL = m->get<std::string>();
    if (auto* m = jsonMember(j, "wan_bonds"); m) {
        if (m->is_null()) {
            c.WanBonds.reset();
        } else if (m->is_array()) {
            std::vector<wanBond> bonds;
            for (const auto& e : *m) {
                if (!e.is_object()) continue;
                // Non-object elements are skipped, and a field that is missing or not a string
                // becomes empty, so a partial bond still loads.
                bonds.push_back({jsonString(e, "bond_id"), jsonString(e, "token"),
                                 jsonString(e, "peer_id"), jsonString(e, "peer_name"),
                                 jsonString(e, "peer_kind")});
            }
            c.WanBonds = std::move(bonds);
        }
    }
    return true;
}

void loadConfig() {
    std::unique_lock lk(g_mu);
    // The record is reset first, so a missing or unreadable file leaves defaults rather than the
    // previous state.
    g_cfg = appConfig{};
    auto text = platform::readSmallFile(configPath());
    if (!text) return;
    appConfig parsed;
    // Decoding into a fresh record means members absent from the file keep their defaults; on
    // false the reset defaults stay.
    if (decodeConfig(*text, parsed)) g_cfg = std::move(parsed);
}

Status saveConfig() {
    appConfig snap;
    uint64_t seq;
    {
        std::shared_lock lk(g_mu);
        snap = g_cfg;
        // The number is drawn while the record is held, so numbering follows the order of the
        // copies and a higher number carries a state at least as new.
        seq = g_snap_seq.fetch_add(1) + 1;
    }
    return writeSnapshot(snap, seq);
}

// Must be called with configMutex held exclusively: it reads g_cfg without locking and takes
// g_save_mu while g_mu is held, the order the lock comment allows.
Status saveConfigLocked() {
    return writeSnapshot(g_cfg, g_snap_seq.fetch_add(1) + 1);
}

std::shared_mutex& configMutex() { return g_mu; }
appConfig& configRecordLocked() { return g_cfg; }

bool settingsOpen() {
    std::shared_lock lk(g_mu);
    // Unset means open: a null or absent member in the file gives true.
    return g_cfg.SettingsOpen.value_or(true);
}

// Each setter drops the exclusive lock before saving, because saveConfig takes g_mu shared and
// std::shared_mutex cannot be re-entered by the same thread; the save's error is discarded.
void setSettingsOpen(bool open) {
    {
        std::unique_lock lk(g_mu);
        g_cfg.SettingsOpen = open;
    }
    (void)saveConfig();
}

bool autoCleanupEnabled() {
    std::shared_lock lk(g_mu);
    return g_cfg.AutoCleanup;
}

void setAutoCleanup(bool on) {
    {
        std::unique_lock lk(g_mu);
        g_cfg.AutoCleanup = on;
    }
    (void)saveConfig();
}

bool clipSyncEnabled() {
    std::shared_lock lk(g_mu);
    // Unset clip sync means off, unlike settingsOpen.
    return g_cfg.ClipSync.value_or(false);
}

void setClipSync(bool on) {
    {
        std::unique_lock lk(g_mu);
        g_cfg.ClipSync = on;
    }
    (void)saveConfig();
}

std::string circleName() {
    std::shared_lock lk(g_mu);
    // An empty name reads back as kDefaultCircleName, so setting an all-blank name restores the
    // default.
    return g_cfg.CircleName.empty() ? std::string(kDefaultCircleName) : g_cfg.CircleName;
}

void setCircleName(const std::string& name) {
    {
        std::unique_lock lk(g_mu);
        g_cfg.CircleName = trimSpace(name);
    }
    (void)saveConfig();
}

std::string deviceAlias(const std::string& key) {
    std::shared_lock lk(g_mu);
    // An unset table and a missing key both give an empty string.
    if (!g_cfg.DeviceAliases) return {};
    auto it = g_cfg.DeviceAliases->find(key);
    return it == g_cfg.DeviceAliases->end() ? std::string() : it->second;
}

void setDeviceAlias(const std::string& key, const std::string& alias) {
    std::string k = trimSpace(key), a = trimSpace(alias);
    // Both inputs are trimmed; a blank key returns without changing or saving anything.
    if (k.empty()) return;
    {
        std::unique_lock lk(g_mu);
        if (!g_cfg.DeviceAliases) g_cfg.DeviceAliases.emplace();
        // A blank alias removes the entry; the table is created on first use, so after any call it
        // is written as an object rather than null.
        if (a.empty()) g_cfg.DeviceAliases->erase(k);
        else (*g_cfg.DeviceAliases)[k] = a;
    }
    (void)saveConfig();
}

// Only a yes-value in FERROLINK_DISABLE_LAN turns discovery off; unset or any other text leaves it
// on.
bool lanDiscoveryEnabled() { return !envSaysYes(platform::envVar("FERROLINK_DISABLE_LAN")); }

// Decided in order: an explicit yes or no in FERROLINK_LAN_FULL_SCAN wins, then a disabled LAN
// forces off, then the stored setting, unset meaning off. Example: FERROLINK_LAN_FULL_SCAN empty
// and FERROLINK_DISABLE_LAN=1 gives false whatever the record holds.
bool lanFullScanEnabled() {
    std::string full = platform::envVar("FERROLINK_LAN_FULL_SCAN");
    if (envSaysYes(full)) return true;
    if (envSaysNo(full)) return false;
    if (envSaysYes(platform::envVar("FERROLINK_DISABLE_LAN"))) return false;
    std::shared_lock lk(g_mu);
    return g_cfg.LanFullScan.value_or(false);
}
