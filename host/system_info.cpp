/*
 * Answers questions about the host system and hands addresses to the user's browser. Facts are
 * asked for again on each call, since this code keeps no state of its own, and a query that fails
 * gives a fallback value instead of an error. Parsing is kept apart from reading: the functions
 * that fetch a locale, an OpenGL version or the routing table pass the text to helpers that work
 * on plain strings. Opening runs from openAddressOrFile, which tells file names from addresses, to
 * openUrl, which normalises, checks and launches; failures on that path end in failOpen.
 */
#include "host/system_info.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "host/main_window.h"
#include "host/os_services.h"
#include "io/container_builders.h"
#include "io/digests.h"
#include "platform/display_facts.h"
#include "vm/builtins/default_result_real.h"
#include "vm/runtime_error.h"

namespace {

// Puts the major number above the low 16 bits, so versions compare in order as plain numbers while
// the minor number stays below 65536.
constexpr double kVersionMultiplier = 65536.0;

// The two-letter language codes this runtime reports; anything else is the default.
constexpr const char* LanguageCodeTable[] = {
    "aa", "ab", "af", "am", "ar", "as", "az", "be", "bg", "bn", "bo", "br", "bs", "ca", "co", "cs", "cy",
    "da", "de", "dv", "el", "en", "es", "et", "eu", "fa", "ff", "fi", "fo", "fr", "fy", "ga", "gd", "gl",
    "gn", "gu", "ha", "he", "hi", "hr", "hu", "hy", "id", "ig", "ii", "is", "it", "iu", "ja", "ka", "kk",
    "kl", "km", "kn", "ko", "ky", "lb", "lo", "lt", "lv", "mi", "mk", "ml", "mn", "mr", "ms", "mt", "nb",
    "ne", "nl", "nn", "no", "oc", "or", "pa", "pl", "ps", "pt", "qu", "rm", "ro", "ru", "rw", "sa", "sd",
    "se", "si", "sk", "sl", "sq", "sr", "sv", "sw", "ta", "te", "tg", "th", "tk", "tn", "tr", "tt", "ug",
    "uk", "ur", "uz", "vi", "wo", "xh", "yo", "zh", "zu",
};
constexpr const char* kDefaultLanguageCode = "en";
constexpr const char* kDefaultRegionCode = "US";

// The language part of a locale text: up to the first '_', '.' or '@'.
std::string localeLanguagePart(const std::string& locale) {
    // A locale without any of these marks gives npos, and substr then takes the whole text, so
    // "fr" and "fr_FR.UTF-8" both yield "fr".
    size_t end = locale.find_first_of("_.@");
    std::string part = locale.substr(0, end);
    for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return part;
}

double dpiAxis(bool vertical) {
    // Both axes come from one query, so a failure gives the default density for either axis.
    float x = 0, y = 0;
    if (!platform::primaryDisplayDpi(x, y)) return DefaultDisplayDpi;
    return vertical ? y : x;
}

// For adapter 0 and "vendor" the key is "adapter0_vendor".
std::string indexedKey(int32_t adapter, const char* field) { return "adapter" + std::to_string(adapter) + "_" + field; }

}  // namespace

double osVersionNumber() {
    utsname name{};
    unsigned major = 0, minor = 0;
    // Both numbers must parse. Release "5.15.0-91" gives 5 × 65536 + 15 = 327695; the rest of the
    // text is ignored.
    if (uname(&name) != 0 || std::sscanf(name.release, "%u.%u", &major, &minor) != 2) return DefaultResultReal;
    return major * kVersionMultiplier + minor;
}

std::string userLocaleText() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable that is set but empty counts as unset and the next one is tried. The first
        // non-empty one decides alone, so LC_ALL=C hides a LANG of fr_FR and leads to the default
        // codes.
        if (value && *value) return value;
    }
    return "";
}

std::string languageCodeOfLocale(const std::string& locale) {
    const std::string language = localeLanguagePart(locale);
    // The whole language part must match, so a three-letter code such as "fil" falls to the
    // default rather than being cut to two letters.
    for (const char* code : LanguageCodeTable)
        if (language == code) return code;
    return kDefaultLanguageCode;
}

std::string regionCodeOfLocale(const std::string& locale) {
    size_t start = locale.find('_');
    // An underscore that comes after '.' or '@' belongs to the encoding or modifier and does not
    // introduce a region.
    if (start == std::string::npos || locale.find_first_of(".@") < start) return kDefaultRegionCode;
    // In "fr_FR.UTF-8" the underscore is at 2 and the dot at 5, so 5 - 2 - 1 = 2 characters are
    // taken. With no suffix the length comes out huge and substr clips it to the end of the text.
    std::string region = locale.substr(start + 1, locale.find_first_of(".@", start) - start - 1);
    // Numeric regions such as the "419" of "es_419" fail this test and give the default.
    if (region.size() != 2 || !std::isalpha(static_cast<unsigned char>(region[0])) ||
        !std::isalpha(static_cast<unsigned char>(region[1])))
        return kDefaultRegionCode;
    for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return region;
}

std::string uiLanguageCode() { return languageCodeOfLocale(userLocaleText()); }
std::string regionCode() { return regionCodeOfLocale(userLocaleText()); }

double displayDpiX() { return dpiAxis(false); }
double displayDpiY() { return dpiAxis(true); }

double windowWidthValue() { return mainWindow.windowWidth; }
double windowHeightValue() { return mainWindow.windowHeight; }

std::string adapterVendorKey(int32_t adapter) { return indexedKey(adapter, "vendor"); }
std::string adapterRendererKey(int32_t adapter) { return indexedKey(adapter, "renderer"); }
std::string adapterVersionHighKey(int32_t adapter) { return indexedKey(adapter, "version_high"); }
std::string adapterVersionLowKey(int32_t adapter) { return indexedKey(adapter, "version_low"); }
std::string adapterDeviceIdKey(int32_t adapter) { return indexedKey(adapter, "device_id"); }

std::string adapterDeviceIdText(const std::string& vendor, const std::string& renderer) {
    Sha1Digest digest;
    // The vendor goes in before the renderer. Changing the order or the bytes hashed would change
    // the identifier of every adapter.
    digest.add(vendor.data(), vendor.size());
    digest.add(renderer.data(), renderer.size());
    uint8_t b[Sha1DigestBytes];
    digest.finish(b);
    // The text is 38 characters: 32 hex digits, four hyphens and two braces. With the terminator
    // it needs 39 bytes. Only the first 16 bytes of the digest are used.
    char text[40];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

void openGlVersionHalves(const std::string& version, uint32_t& major, uint32_t& minor) {
    major = minor = 0;
    unsigned a = 0, b = 0;
    // OpenGL ES contexts put a prefix before the numbers.
    size_t start = version.find_first_of("0123456789");
    // Both outputs are already zero here, so a text without digits reports 0 and 0.
    if (start == std::string::npos) return;
    int matched = std::sscanf(version.c_str() + start, "%u.%u", &a, &b);
    // A lone number still sets the major half and leaves the minor at 0. "OpenGL ES 3.2" is read
    // from the '3' and gives 3 and 2.
    if (matched >= 1) major = a;
    if (matched == 2) minor = b;
}

int32_t buildAdapterInfoMap() {
    int32_t map = createMapFromPairs(0);
    std::string vendor, renderer, version;
    // A negative handle is returned as it is, so callers must be ready for it. Without OpenGL
    // strings the map is returned empty rather than with blank entries.
    if (map < 0 || !platform::currentOpenGlStrings(vendor, renderer, version)) return map;
    uint32_t high = 0, low = 0;
    openGlVersionHalves(version, high, low);
    mapPutText(map, adapterVendorKey(0).c_str(), vendor.c_str());
    mapPutText(map, adapterRendererKey(0).c_str(), renderer.c_str());
    mapPutReal(map, adapterVersionHighKey(0).c_str(), high);
    mapPutReal(map, adapterVersionLowKey(0).c_str(), low);
    mapPutText(map, adapterDeviceIdKey(0).c_str(), adapterDeviceIdText(vendor, renderer).c_str());
    return map;
}

bool routeTableHasDefaultRoute(const std::string& table) {
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string interface, destination, gateway;
        unsigned flags = 0;
        // The flags column is hexadecimal, hence std::hex. A row with too few fields, or one that
        // does not parse, is skipped and the search goes on.
        if (!(fields >> interface >> destination >> gateway >> std::hex >> flags)) continue;
        // The destination is compared as text, and eight zeros mean the default route. A row "eth0
        // 00000000 0102A8C0 0003" has flags 3, whose lowest bit is set, so it counts.
        if (destination == "00000000" && (flags & 1u)) return true;  // RTF_UP
    }
    return false;
}

bool internetConnected() {
    std::ifstream file("/proc/net/route");
    // A routing table that cannot be opened is reported as no connection.
    if (!file) return false;
    std::stringstream text;
    text << file.rdbuf();
    return routeTableHasDefaultRoute(text.str());
}

bool isRunningUnderWow64() { return false; }
const char* platformServiceUserId() { return "local"; }

int32_t platformZeroStub() { return 0; }
double unavailableSystemValue() { return 0.0; }
void ignorePlatformOption(bool, bool, bool, bool) {}

std::string normaliseUrlSlashes(const std::string& address) {
    std::string out;
    out.reserve(address.size());
    size_t runStart = 0;  // where the current run of slashes began
    for (char c : address) {
        // Converted before the run is measured, so mixed slashes and backslashes count as one run.
        if (c == '\\') c = '/';
        if (c != '/') {
            out += c;
            continue;
        }
        // Dropped slashes never reach the output, so the run is measured by what was kept. For
        // "a//b" it starts at 1: the first slash sees a length of 0 and stays, the second sees 1
        // and goes.
        if (out.empty() || out.back() != '/') runStart = out.size();
        const size_t run = out.size() - runStart;
        // Right after a colon a run keeps up to three slashes (the authority's
        // two and the root of a local path, as in file:///tmp); elsewhere one.
        const bool afterColon = runStart > 0 && out[runStart - 1] == ':';
        if (run < (afterColon ? 3u : 1u)) out += c;
    }
    return out;
}

namespace {

// Returns the failure result so that callers can report and return in one statement.
int32_t failOpen(const char* line, const char* message) {
    debugOutputStream.print("%s\n", line);
    raiseRuntimeError(message, false);
    return 1;
}

// The cast keeps bytes of 0x80 and above, such as UTF-8 text, from comparing as negative and being
// taken for control characters.
bool isSpaceOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }

}  // namespace

std::string withoutLeadingSpace(const std::string& address) {
    size_t first = 0;
    while (first < address.size() && isSpaceOrControl(address[first])) ++first;
    return address.substr(first);
}

bool namesFileScheme(const std::string& address) {
    // Openers skip leading space and control characters, drop tabs and line
    // ends anywhere, and read one scheme inside another (view-source:file:),
    // whose address may begin with space again.
    std::string scheme;
    for (char c : address) {
        if (c == '\t' || c == '\n' || c == '\r' || (scheme.empty() && isSpaceOrControl(c))) continue;
        if (c == ':') {
            if (scheme == "file") return true;
            if (scheme.empty()) return false;
            scheme.clear();
            continue;
        }
        // A character that cannot be part of a scheme name means that no further scheme follows.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return false;
}

int32_t openUrl(const char* address) {
    // Null is treated as an empty address and refused below. The checks run on the normalised
    // text, which is also what the browser receives.
    const std::string text = normaliseUrlSlashes(address ? address : "");
    if (text.empty() || text[0] == '-')
        return failOpen("The browser was not started: the address is not valid", "Cannot open this address");
    if (!shellExecute(text.c_str(), nullptr, currentDirectory().c_str()))
        return failOpen("The browser could not be started", "Cannot open this address");
    return 0;
}

int32_t openAddressOrFile(const char* text) {
    const std::string given = text ? text : "";
    const size_t colon = given.find(':');
    // A colon at index 1 is a drive letter, as in "C:\notes.txt", and does not mark a scheme.
    if (colon == std::string::npos || colon == 1) {
        std::string path;
        // The save area is asked first, so a saved file hides a bundled one of the same name.
        if (saveFileExists(given))
            path = resolveSavePath(given);
        else if (bundleFileExists(given))
            path = resolveBundlePath(given);
        else
            return failOpen("The file to open was not found", "File not found");
        if (!path.empty()) return openUrl(("file://" + path).c_str());
    }
    // Local files open only by name, so no address can reach any file by its path.
    if (namesFileScheme(given)) return failOpen("A file address was refused", "Cannot open a file address");
    // Leading space is removed first so that the '-' test in openUrl sees the character an opener
    // would treat as the first.
    return openUrl(withoutLeadingSpace(given).c_str());
}
