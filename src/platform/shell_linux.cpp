// Linux back-ends of the desktop shell operations: xdg-open, the
// FileManager1 D-Bus call, wl-copy/xclip/xsel and an XDG autostart entry.
#include <sys/stat.h>

#include <thread>

#include "desktop/shell.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

void startDetached(const std::string& prog, const std::vector<std::string>& args) {
    (void)platform::runHidden(prog, args, {});
}

// Every byte but unreserved ones and '/' is escaped, so the URI cannot close
// the quoted string of the D-Bus argument it travels in.
std::string fileURI(const std::string& path) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Exec= value rules of the desktop entry format: quote the path, escape
// '"', '`', '$' and '\' inside the quotes, then escape '\' again for the
// string value and '%' as a field code.
std::string quoteExec(const std::string& path) {
    std::string q = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
        q += c;
    }
    q += '"';
    std::string out;
    for (char c : q) {
        if (c == '\\') out += "\\\\";
        else if (c == '%') out += "%%";
        else out += c;
    }
    return out;
}

}  // namespace

void openURL(const std::string& url) { startDetached("xdg-open", {url}); }

void openLocal(const std::string& path) { startDetached("xdg-open", {path}); }

void openFolder(const std::string& dir) {
    (void)platform::makeDirs(dir, 0755);
    startDetached("xdg-open", {dir});
}

void revealLocal(const std::string& path) {
    // The file manager's ShowItems call selects the file; without a file
    // manager that speaks it, open the folder instead.
    std::thread([path]() {
        std::string arr = "['" + fileURI(path) + "']";
        auto r = platform::runHidden(
            "gdbus",
            {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
             "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
             arr, ""},
            {.wait = true, .stdin_text = std::nullopt, .capture_stdout = false});
        if (r && r->exit_code == 0) return;
        std::string dir = path;
        size_t slash = dir.find_last_of('/');
        dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
        startDetached("xdg-open", {dir});
    }).detach();
}

void copyToClipboard(const std::string& text) {
    platform::ProcessOptions o{.wait = true, .stdin_text = text};
    if (!platform::envVar("WAYLAND_DISPLAY").empty() && platform::runHidden("wl-copy", {}, o)) return;
    if (platform::runHidden("xclip", {"-selection", "clipboard"}, o)) return;
    (void)platform::runHidden("xsel", {"--clipboard", "--input"}, o);
}

std::string autoStartEntryPath() {
    std::string base = platform::envVar("XDG_CONFIG_HOME");
    if (base.empty()) base = platform::joinPath(platform::homeDir(), ".config");
    return platform::joinPath(platform::joinPath(base, "autostart"), "ferrolink.desktop");
}

std::string autoStartEntryText(const std::string& program_path) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Ferrolink\n"
           "Name[zh_CN]=青禾飞递\n"
           "Comment=Move files and text between this computer and nearby devices\n"
           "Exec=" + quoteExec(program_path) + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool autoStartEnabled() {
    struct stat st {};
    return ::stat(autoStartEntryPath().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

Status setAutoStart(bool on) {
    std::string path = autoStartEntryPath();
    if (on) {
        std::string dir = path.substr(0, path.find_last_of('/'));
        if (auto st = platform::makeDirs(dir, 0755); !st) return st;
        return platform::writeFileAtomic(path, autoStartEntryText(platform::executablePath()), 0644);
    }
    return platform::removeFile(path);
}

void ensureFirewallRule() {
    // Linux desktops ship without an inbound filter managed per program;
    // nothing to add.
}
