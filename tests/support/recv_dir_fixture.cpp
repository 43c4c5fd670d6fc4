/*
 * Gives each test a fresh temporary root holding a receive folder and an APPDATA config that
 * points recv_dir at it. The config is loaded before the test runs, and TearDown deletes the whole
 * root.
 */
#include "support/recv_dir_fixture.h"

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>

#include "core/config.h"
#include "core/json_rules.h"
#include "support/service_fixture.h"

void RecvDirTest::SetUp() {
    root_ = makeTempDir("recv");
    recv_dir_ = root_ + "/recv";
    std::string appdata = root_ + "/appdata";
    setenv("APPDATA", appdata.c_str(), 1);
    Json cfg = Json::object();
    cfg["recv_dir"] = recv_dir_;
    writeFile(appdata + "/Ferrolink/config.json", jsonMarshal(cfg));
    loadConfig();
}

void RecvDirTest::TearDown() { removeTree(root_); }

void RecvDirTest::put(const std::string& rel, const std::string& data, long long mtime) {
    std::string path = recv_dir_ + "/" + rel;
    writeFile(path, data);
    // mtime 0 keeps the time the write set; any other value becomes both the access and the
    // modification time.
    if (mtime) {
        struct utimbuf t{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
        ::utime(path.c_str(), &t);
    }
}
