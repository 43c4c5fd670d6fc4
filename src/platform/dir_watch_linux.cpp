#include "platform/dir_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

namespace platform {

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                           IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose changes may come from elsewhere, unseen by inotify.
bool remoteFileSystem(const std::string& dir) {
    struct statfs fs {};
    if (::statfs(dir.c_str(), &fs) != 0) return true;
    switch (static_cast<uint64_t>(fs.f_type)) {
        case 0x6969:       // NFS
        case 0x517B:       // SMB
        case 0xFF534D42:   // CIFS
        case 0xFE534D42:   // SMB2
        case 0x65735546:   // FUSE
        case 0x01021997:   // 9P
        case 0x00C36400:   // Ceph
        case 0x5346414F:   // AFS
        case 0x73757245:   // Coda
        case 0x01161970:   // GFS2
        case 0x7461636F:   // OCFS2
        case 0x47504653:   // GPFS
        case 0x0BD00BD0:   // Lustre
            return true;
        default:
            return false;
    }
}

// A link's target may change without an event in this folder.
bool holdsLinks(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return true;
    bool links = false;
    int dfd = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISLNK(st.st_mode)) type = DT_LNK;
        }
        if (type == DT_LNK) {
            links = true;
            break;
        }
    }
    ::closedir(d);
    return links;
}

struct Watch {
    int wd = -1;
    uint64_t dev = 0, ino = 0;
    uint64_t generation = 0;
};

struct Watcher {
    std::mutex mu;
    int fd = -2;  // -2: not tried yet, -1: unavailable
    std::map<std::string, Watch> by_path;  // a handful of folders
    // One counter for all folders: a folder watched anew (even one that got
    // its predecessor's inode number) never repeats an earlier generation.
    uint64_t counter = 0;

    bool ready() {
        if (fd == -2) fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return fd >= 0;
    }
    void changedAll() {
        for (auto& [path, w] : by_path) w.generation = ++counter;
    }
    // Reads every pending notification and counts them against their folders.
    void drain() {
        alignas(struct inotify_event) char buf[16384];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return;
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<struct inotify_event*>(p);
                p += sizeof(struct inotify_event) + ev->len;
                if (ev->mask & IN_Q_OVERFLOW) {
                    changedAll();
                    continue;
                }
                // Two paths to one folder share its watch descriptor.
                for (auto w = by_path.begin(); w != by_path.end();) {
                    if (w->second.wd != ev->wd) {
                        ++w;
                        continue;
                    }
                    w->second.generation = ++counter;
                    w = (ev->mask & IN_IGNORED) ? by_path.erase(w) : std::next(w);
                }
            }
        }
    }
};

Watcher& watcher() {
    static Watcher* w = new Watcher;  // lives as long as the process
    return *w;
}

bool identity(const std::string& dir, uint64_t* dev, uint64_t* ino) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    *dev = static_cast<uint64_t>(st.st_dev);
    *ino = static_cast<uint64_t>(st.st_ino);
    return true;
}

}  // namespace

FolderMark folderMark(const std::string& dir) {
    FolderMark mark;
    if (!identity(dir, &mark.dev, &mark.ino) || remoteFileSystem(dir)) return mark;
    auto& w = watcher();
    std::lock_guard<std::mutex> lk(w.mu);
    if (!w.ready()) return mark;
    w.drain();
    auto it = w.by_path.find(dir);
    if (it == w.by_path.end() || it->second.dev != mark.dev || it->second.ino != mark.ino) {
        int wd = ::inotify_add_watch(w.fd, dir.c_str(), kMask);
        if (wd < 0) return mark;
        if (it != w.by_path.end()) {
            // The path now leads to another folder: drop the old watch
            // unless another path still uses it.
            int old_wd = it->second.wd;
            w.by_path.erase(it);
            bool shared = false;
            for (const auto& [path, other] : w.by_path) shared = shared || other.wd == old_wd;
            if (!shared && old_wd != wd) ::inotify_rm_watch(w.fd, old_wd);
        }
        it = w.by_path.emplace(dir, Watch{wd, mark.dev, mark.ino, ++w.counter}).first;
    }
    mark.generation = it->second.generation;
    mark.trusted = !holdsLinks(dir);
    return mark;
}

bool folderUnchanged(const std::string& dir, const FolderMark& mark) {
    if (!mark.trusted) return false;
    uint64_t dev = 0, ino = 0;
    if (!identity(dir, &dev, &ino) || dev != mark.dev || ino != mark.ino) return false;
    auto& w = watcher();
    std::lock_guard<std::mutex> lk(w.mu);
    if (!w.ready()) return false;
    w.drain();
    auto it = w.by_path.find(dir);
    return it != w.by_path.end() && it->second.generation == mark.generation && it->second.dev == dev &&
           it->second.ino == ino;
}

}  // namespace platform
