/*
 * Runs one update check from start to end: runCheck fetches the version document, compares its
 * version with kVersion, checks the package address, then streams the package into the update
 * folder. Each step is reported through setUpdateStage, and interactive checks also report through
 * the UI hint and notifications. g_status is the single status record and is read and written only
 * under g_update_mu. g_check_running is claimed by checkUpdateInternal, so two checks never
 * overlap, and a scope guard releases it however runCheck ends. The download creates its file only
 * after 200 headers arrive, throttles its progress reports, and then judges the finished body
 * against the announced length and kMinPackageBytes.
 */
#include "update/update_check.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "core/hint.h"
#include "core/status.h"
#include "core/text.h"
#include "desktop/notify.h"
#include "http/client.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/private_dir.h"
#include "store/naming.h"

namespace {

constexpr const char* kTitle = "青禾飞递";

// Only g_status needs this lock. g_check_running is atomic and is changed outside it.
std::mutex g_update_mu;  // guards g_status only
updateStatus g_status;

// Set while a check runs; a second check does not start beside it.
std::atomic<bool> g_check_running{false};

// This is read afresh on every call. A blank or unset variable means the built-in server is used.
std::string configuredURL() { return trimSpace(platform::envVar("FERROLINK_UPDATE_URL")); }

// The path is recorded before the download starts, so the status shows where the package goes even
// if the transfer fails.
void setPackagePath(const std::string& path) {
    std::lock_guard<std::mutex> lk(g_update_mu);
    g_status.PackagePath = path;
}

// Examples: "/tmp/x/a.exe" gives "/tmp/x", "/a.exe" gives "/" (a separator at index 0 is kept as
// the root), and "a.exe" gives ".".
std::string folderOf(const std::string& path) {
    size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? std::string(".") : path.substr(0, sep == 0 ? 1 : sep);
}

// %g drops trailing zeros: 60000 ms gives "60" and 1500 ms gives "1.5".
std::string secondsText(std::chrono::milliseconds d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(d.count()) / 1000.0);
    return buf;
}

// Tells the user and the status record how a check ended in failure.
void reportFailure(const std::string& version, const std::string& text, const std::string& stage_message) {
    setUIHint(text);
    notify(kTitle, text);
    setUpdateStage("failed", version, stage_message, 0);
}

void runCheck(bool quiet) {
    if (!quiet) {
        setUIHint("正在检查更新…");
        setUpdateStage("checking", "", "正在检查更新…", 0);
    }

    auto info = fetchUpdateInfo();
    if (!info) {
        // A quiet check that cannot fetch or decode the document leaves the hint, the
        // notifications and the status record as they were.
        if (quiet) return;
        reportFailure("", "检查更新失败: " + info.error(), info.error());
        return;
    }

    const std::string& ver = info->Version;
    // An empty version counts as up to date. The "latest" stage is recorded even in a quiet check,
    // and it carries our own version, not the fetched one.
    if (ver.empty() || !versionNewer(ver, kVersion)) {
        if (!quiet) {
            std::string text = std::string("当前已是最新版本 v") + kVersion;
            setUIHint(text);
            notify(kTitle, text);
        }
        setUpdateStage("latest", kVersion, std::string("已是最新版本 v") + kVersion, 100);
        return;
    }

    if (info->WinURL.empty()) {
        const std::string text = "当前平台暂无更新包";
        if (!quiet) {
            setUIHint(text);
            notify(kTitle, text);
        }
        // This failure is recorded in the status even when the check is quiet. Only the hint and
        // the notification are suppressed.
        setUpdateStage("failed", ver, text, 0);
        return;
    }

    // Refused in the quiet check too: the user should know that the update
    // server handed out an address we will not fetch.
    if (!safeDownloadURL(info->WinURL)) {
        reportFailure(ver, "更新包地址不安全，已取消下载", "更新包地址不安全");
        return;
    }

    // A failure here surfaces when the package file is created.
    (void)platform::makeDirs(updateFolder(), 0755);
    // The file name depends on safeName(version), so each version has its own package file.
    std::string path = updatePackagePath(ver);
    setPackagePath(path);

    setUIHint("发现新版本 v" + ver + "，正在下载…");
    setUpdateStage("downloading", ver, "正在下载 v" + ver, 0);

    Status st = downloadWithProgress(info->WinURL, path, ver);
    if (!st) {
        std::string text = "下载失败: " + st.error();
        reportFailure(ver, text, text);
        return;
    }

    // The "ready" stage is set before the hint and the notification go out.
    setUpdateStage("ready", ver, "v" + ver + " 已下载，可以更新了", 100);
    setUIHint("v" + ver + " 已下载完成，点「立即更新」生效");
    std::string notes = info->Notes.empty() ? std::string("发现新版本") : info->Notes;
    notify(kTitle, "新版本 v" + ver + " 已下载完成（" + notes + "）\n点「立即更新」自动重启生效");
}

}  // namespace

std::string updateVersionURL() {
    std::string url = configuredURL();
    // With no override, the document is fetched from the built-in host at /version.json.
    return url.empty() ? std::string("https://") + kDefaultUpdateHost + "/version.json" : url;
}

std::string updateHost() {
    std::string url = configuredURL();
    // With an override, the host and the domain are the same name. If the URL has no readable
    // host, both are "", and safeDownloadURL then refuses every address.
    return url.empty() ? std::string(kDefaultUpdateHost) : urlHostName(url);
}

std::string updateDomain() {
    std::string url = configuredURL();
    return url.empty() ? std::string(kDefaultUpdateDomain) : urlHostName(url);
}

void setUpdateStage(const std::string& stage, const std::string& version,
                    const std::string& message, double percent) {
    // All four fields are replaced together so a reader never sees a mix of two stages.
    // PackagePath is left as it was.
    std::lock_guard<std::mutex> lk(g_update_mu);
    g_status.Stage = stage;
    g_status.Version = version;
    g_status.Message = message;
    g_status.Percent = percent;
}

updateStatus getUpdateStatus() {
    std::lock_guard<std::mutex> lk(g_update_mu);
    // Returns a copy, so the caller may read it without holding the lock.
    return g_status;
}

std::string updateFolder() { return platform::joinPath(platform::tempDir(), "Ferrolink-update"); }

std::string updatePackagePath(const std::string& version) {
    return platform::joinPath(updateFolder(), "Ferrolink-update-" + safeName(version) + ".exe");
}

void autoCheckUpdate() {
    // This blocks the calling thread for the whole delay, which is why start-up runs it as a task
    // of its own.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    checkUpdateInternal(true);
}

void checkAndUpdate() { checkUpdateInternal(false); }

void checkUpdateInternal(bool quiet) {
    // exchange returns the previous value, so true means another check already holds the flag.
    if (g_check_running.exchange(true)) {
        if (!quiet) setUIHint("已在检查更新，请稍候…");
        return;
    }
    struct Release {
        // The destructor clears the flag on every way out of runCheck, including an exception.
        ~Release() { g_check_running.store(false); }
    } release;
    runCheck(quiet);
}

bool safeDownloadURL(std::string_view url) { return safeDownloadURL(url, updateHost(), updateDomain()); }

Result<updateInfo> fetchUpdateInfo() {
    http::ClientRequest req;
    req.url = updateVersionURL();
    req.timeout = kVersionFetchTimeout;
    auto res = http::httpDo(req);
    // A transport failure loses its detail here, and any status other than 200 is an error.
    if (!res) return makeError("无法连接服务器");
    if (res->status != 200) return makeError("服务器返回 HTTP " + std::to_string(res->status));
    auto info = decodeUpdateInfo(res->body);
    if (!info) return makeError("解析版本信息出错");
    return info;
}

Status downloadWithProgress(const std::string& url, const std::string& path,
                            const std::string& version, std::chrono::milliseconds idle_limit) {
    using Clock = std::chrono::steady_clock;
    // status stays 0 until headers arrive, so a value of 0 after httpDo means no response ever
    // came.
    long status = 0;
    std::optional<uint64_t> announced;
    std::optional<platform::OutFile> file;
    std::optional<std::string> failure;  // file creation or write error
    uint64_t received = 0;
    Clock::time_point last_report = Clock::now();

    http::ClientRequest req;
    req.url = url;
    req.buffer_size = kDownloadReadBytes;
    req.idle_timeout = idle_limit;
    req.idle_error = "下载停滞：" + secondsText(idle_limit) + " 秒内未收到任何数据";
    // A body that ends early is judged below against the announced length.
    req.allow_short_body = true;
    // Returning false from this callback ends the transfer before any body byte is written.
    req.on_headers = [&](const http::ClientResponse& head) {
        status = head.status;
        if (status != 200) return false;  // no file for an error answer
        announced = head.content_length;
        std::string folder = folderOf(path);
        if (Status ok = platform::checkPrivateDir(folder); !ok) {
            failure = "更新文件夹不可用: " + ok.error();
            return false;
        }
        // Replaces an earlier package of that name. Creating exclusively
        // never writes through a link planted at the path.
        (void)platform::removeFile(path);
        auto created = platform::OutFile::createNew(path, 0644);
        if (!created) {
            failure = created.error();
            return false;
        }
        file.emplace(std::move(*created));
        return true;
    };
    req.sink = [&](const char* data, size_t n) {
        // file is always set here, because on_headers returns true only after emplace.
        if (Status w = file->write(data, n); !w) {
            failure = w.error();
            return false;
        }
        received += n;
        auto now = Clock::now();
        // At most one stage update goes out per kProgressInterval. Chunks arriving in the first
        // interval are not reported.
        if (now - last_report > kProgressInterval) {
            last_report = now;
            // Without a Content-Length the total is 0, and progressReport then shows megabytes
            // without a percentage.
            uint64_t total = announced.value_or(0);
            downloadProgress p = progressReport(version, received, total);
            setUpdateStage("downloading", version, p.message, p.percent);
        }
        return true;
    };

    auto res = http::httpDo(req);
    // An HTTP error status is checked first, so it is reported ahead of any file or transport
    // error.
    if (status != 0 && status != 200) return makeError("HTTP " + std::to_string(status));
    if (failure) return makeError(*failure);  // a file already begun stays
    if (!res) return makeError(res.error());  // likewise
    // Reaching this line means no failure and no transport error were recorded, yet on_headers
    // never created a file.
    if (!file) return makeError("HTTP " + std::to_string(res->status));

    setUpdateStage("downloading", version, "正在下载 v" + version, 100);

    // Without an announced length any count is accepted. With one, the count must match it
    // exactly; for example 999000 of 1000000 bytes takes the "incomplete" branch and the file is
    // deleted.
    if (!announced || received == *announced) {
        // A complete body that is still under 524288 bytes is also deleted, so a short error page
        // never stays behind as a package.
        if (received >= kMinPackageBytes) {
            Status closed = file->close();
            // If closing fails, the error is returned and the file stays on disk.
            if (!closed) return closed;
            return Status::ok();
        }
        (void)file->close();
        (void)platform::removeFile(path);
        return makeError("下载内容异常（仅 " + std::to_string(received) + " 字节）");
    }
    (void)file->close();
    (void)platform::removeFile(path);
    return makeError("下载不完整（" + std::to_string(received) + "/" + std::to_string(*announced) +
                     " 字节）");
}
