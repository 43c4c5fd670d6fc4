/*
 * Tests the update helpers against tables of inputs. parseVer turns a version string into three
 * numbers, and versionNewer compares two such triples. safeDownloadURL accepts a link only when it
 * is https and its host is the configured host or a sub-domain of the configured domain.
 * urlHostName, decodeUpdateInfo, progressReport and lastPathElement cover host extraction, lenient
 * reading of the update document, download-progress text and picking a file name out of a path.
 * Each loop uses SCOPED_TRACE so a failing row names its input.
 */
#include "update/version_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseVer, Table) {
    struct Case {
        const char* in;
        int64_t major, minor, patch;
    };
    // The rows show one leading lower-case v is dropped, so "vv1.2.3" leaves "v1", which reads as
    // 0. Each piece takes only its leading digits ("1a" gives 1, "a1" gives 0), and an empty piece
    // gives 0. Missing pieces are 0, pieces past the third are ignored, and a number too large for
    // int64 saturates to INT64_MAX.
    const Case kCases[] = {
        {"3.2.0", 3, 2, 0},
        {"v3.2.0", 3, 2, 0},
        {"  v3.10.7 \n", 3, 10, 7},
        {"V9.0.0", 0, 0, 0},  // only a lower-case v is dropped
        {"vv1.2.3", 0, 2, 3},
        {"3.2.0-beta", 3, 2, 0},
        {"3.2.1+build.7", 3, 2, 1},
        {"1.2-rc.5", 1, 2, 0},  // the suffix goes before the pieces are split
        {"3.2", 3, 2, 0},
        {"4", 4, 0, 0},
        {"", 0, 0, 0},
        {"1.2.3.4", 1, 2, 3},
        {"1a.2b.3c", 1, 2, 3},
        {"a1.2.3", 0, 2, 3},
        {"1..3", 1, 0, 3},
        {"99999999999999999999999.1.1", INT64_MAX, 1, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        versionTriple v = parseVer(c.in);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.patch, c.patch);
    }
}

TEST(VersionNewer, AgainstOwnVersion) {
    struct Case {
        const char* a;
        bool newer;
    };
    // "V9.0.0" parses to 0.0.0, so it is not newer. "3.2.0-beta" and "3.2" both equal 3.2.0, so
    // they are not newer either. "v3.10.0" is newer because 10 > 2 is compared as a number, not as
    // text.
    const Case kCases[] = {
        {"3.2.0", false},  {"v3.2.0", false}, {"3.2.0-beta", false}, {"3.2", false},
        {"", false},       {"V9.0.0", false}, {"3.1.99", false},     {"2.99.99", false},
        {"3.2.1", true},   {"v3.10.0", true}, {"4", true},           {"3.3", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(versionNewer(c.a, "3.2.0"), c.newer);
    }
}

// Major is compared first, then minor, then patch. 1.0.0 beats 0.99.99 despite its smaller later
// numbers, and equal versions are not newer.
TEST(VersionNewer, FirstDifferingNumberDecides) {
    EXPECT_TRUE(versionNewer("1.0.0", "0.99.99"));
    EXPECT_FALSE(versionNewer("0.99.99", "1.0.0"));
    EXPECT_TRUE(versionNewer("1.3.0", "1.2.9"));
    EXPECT_FALSE(versionNewer("1.2.3", "1.2.3"));
}

TEST(SafeDownloadURL, Table) {
    constexpr const char* kHost = "update.ferrolink.app";
    constexpr const char* kDomain = "ferrolink.app";
    struct Case {
        const char* url;
        bool safe;
    };
    // A row passes only with an https scheme in any case, a host after any userinfo, and an
    // optional port of digits, which may be empty. The host must also be a strict sub-domain of
    // kDomain with a label before the dot. "dl…@evil.com" is judged by evil.com. A doubled @, a
    // backslash, a percent-escape, whitespace, a bad port, an IP literal, a missing authority or a
    // missing "//" each fail.
    const Case kCases[] = {
        {"https://update.ferrolink.app/Ferrolink-3.3.0.exe", true},
        {"https://dl.ferrolink.app/pkg.exe", true},
        {"https://a.b.ferrolink.app:8443/pkg.exe?x=1#f", true},
        {"HTTPS://DL.FERROLINK.APP/pkg.exe", true},
        {"https://user:pw@dl.ferrolink.app/pkg.exe", true},
        {"https://dl.ferrolink.app:/pkg.exe", true},
        {"http://dl.ferrolink.app/pkg.exe", false},
        {"ftp://dl.ferrolink.app/pkg.exe", false},
        {"https://ferrolink.app/pkg.exe", false},          // the domain itself
        {"https://evilferrolink.app/pkg.exe", false},      // same letters, no dot
        {"https://.ferrolink.app/pkg.exe", false},         // no label in front
        {"https://dl.ferrolink.app.evil.com/pkg.exe", false},
        {"https://evil.com/dl.ferrolink.app/pkg.exe", false},
        {"https://evil.com/?u=https://dl.ferrolink.app", false},
        {"https://evil.com#@dl.ferrolink.app/", false},
        {"https://dl.ferrolink.app@evil.com/pkg.exe", false},  // userinfo, host is evil.com
        {"https://a@b@dl.ferrolink.app/pkg.exe", false},
        {"https://evil.com\\@dl.ferrolink.app/pkg.exe", false},
        {"https://evil.com\\.ferrolink.app/pkg.exe", false},
        {"https://dl.ferrolink.app%2eevil.com/pkg.exe", false},
        {"https://dl.ferrolink.app:99x/pkg.exe", false},
        {"https://dl.ferrolink.app /pkg.exe", false},
        {"https://dl.ferrolink.app\t/pkg.exe", false},
        {"https://1.2.3.4/pkg.exe", false},
        {"https://[::1]/pkg.exe", false},
        {"https:///pkg.exe", false},
        {"https:dl.ferrolink.app/pkg.exe", false},
        {"//dl.ferrolink.app/pkg.exe", false},
        {"dl.ferrolink.app/pkg.exe", false},
        {"", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(safeDownloadURL(c.url, kHost, kDomain), c.safe);
    }
}

TEST(SafeDownloadURL, SelfHostedServerAcceptsItsHostAndSubDomains) {
    // FERROLINK_UPDATE_URL=https://localhost:8443/v.json makes localhost both.
    EXPECT_TRUE(safeDownloadURL("https://localhost:9999/p.exe", "localhost", "localhost"));
    EXPECT_TRUE(safeDownloadURL("https://cdn.localhost/p.exe", "localhost", "localhost"));
    // Matching is by name, not by address, so the loopback IP is refused when only "localhost" is
    // configured.
    EXPECT_FALSE(safeDownloadURL("https://127.0.0.1/p.exe", "localhost", "localhost"));
    // The brackets around an IPv6 literal are removed before the host is compared with the
    // configured "::1".
    EXPECT_TRUE(safeDownloadURL("https://[::1]:9/p.exe", "::1", "::1"));
    // With nothing configured nothing is safe.
    EXPECT_FALSE(safeDownloadURL("https://a.b/p.exe", "", ""));
    // An empty domain cannot be matched by a trailing-dot host such as "a.".
    EXPECT_FALSE(safeDownloadURL("https://a./p.exe", "", ""));
}

TEST(UrlHostName, Table) {
    struct Case {
        const char* url;
        const char* host;
    };
    // The host is lower-cased, and userinfo, port and IPv6 brackets are removed. Text that does
    // not parse as a URL, or a host containing a space, gives "".
    const Case kCases[] = {
        {"https://LocalHost:8443/version.json", "localhost"},
        {"https://u@h.example/x", "h.example"},
        {"https://[::1]:8443/x", "::1"},
        {"https://h.example", "h.example"},
        {"not a url", ""},
        {"https://bad host/", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(urlHostName(c.url), c.host);
    }
}

TEST(DecodeUpdateInfo, ReadsLeniently) {
    // Member names are matched regardless of case and unknown members are skipped. Only the first
    // JSON value is read, so the second object and the trailing text do not change the result.
    auto info = decodeUpdateInfo(
        R"({"VERSION":"3.3.0","Notes":"修复","win_url":"https://dl/x.exe","mac_url":"m","extra":1})"
        "\n{\"version\":\"9.9.9\"} trailing garbage");
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->Version, "3.3.0");
    EXPECT_EQ(info->Notes, "修复");
    EXPECT_EQ(info->WinURL, "https://dl/x.exe");
    EXPECT_EQ(info->MacURL, "m");
}

TEST(DecodeUpdateInfo, NullAndMissingMembersStayEmpty) {
    // A null member, or a whole document of null, decodes successfully with empty strings.
    auto info = decodeUpdateInfo(R"({"version":null})");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->Version, "");
    EXPECT_EQ(info->WinURL, "");
    auto null_doc = decodeUpdateInfo("null");
    ASSERT_TRUE(null_doc.has_value());
    EXPECT_EQ(null_doc->Version, "");
}

TEST(DecodeUpdateInfo, RefusesWhatIsNotADocument) {
    // Empty or blank text, HTML, an unterminated object, a non-string member (number or array) and
    // a non-object top level are all errors.
    const char* kBad[] = {
        "",
        "   ",
        "<html>503</html>",
        R"({"version":"3.3.0")",
        R"({"version":3.3})",
        R"({"notes":["a"]})",
        R"(["3.3.0"])",
        R"("3.3.0")",
    };
    for (const char* text : kBad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeUpdateInfo(text).has_value());
    }
}

TEST(ProgressReport, Texts) {
    // Sizes are shown in MB: 1572864 / 1048576 = 1.5. A total of 0 means unknown, so no total is
    // printed and percent is 0.
    auto unknown = progressReport("3.3.0", 1572864, 0);
    EXPECT_EQ(unknown.message, "正在下载 v3.3.0  1.5 MB");
    EXPECT_EQ(unknown.percent, 0);
    // "v" is prefixed without checking, giving "vv3.3.0". Percent is 524288 / 2097152 × 100 = 25.
    auto known = progressReport("v3.3.0", 524288, 2097152);
    EXPECT_EQ(known.message, "正在下载 vv3.3.0  0.5 MB / 2.0 MB");
    EXPECT_DOUBLE_EQ(known.percent, 25.0);
}

TEST(LastPathElement, Table) {
    struct Case {
        const char* rest;
        const char* name;
    };
    const Case kCases[] = {
        {"pkg.exe", "pkg.exe"},
        {"a/b/pkg.exe", "pkg.exe"},
        {"a\\b\\pkg.exe", "pkg.exe"},
        {"pkg.exe/", "pkg.exe"},
        {"pkg.exe\\//", "pkg.exe"},
        {"C:pkg.exe", "pkg.exe"},
        {"C:\\dir\\pkg.exe", "pkg.exe"},
        {"dir/D:pkg.exe", "pkg.exe"},
        {"..", ".."},  // no file: the download handler answers 404 for it
        {"..\\secret", "secret"},
        {"", "."},
        {"///", "."},
        {"C:", "."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.rest);
        EXPECT_EQ(lastPathElement(c.rest), c.name);
    }
}

}  // namespace
