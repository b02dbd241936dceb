#pragma once
// Small operating-system facts behind the platform built-ins and variables:
// the system version, the interface language and region, screen density,
// the window size, display-adapter facts and the internet-connection query,
// plus the platform operations that have nothing to do on this system.
// Main thread only.
#include <cstdint>
#include <string>

// The kernel release as major × 65536 + minor; DefaultResultReal when it cannot be read.
double osVersionNumber();
// Two-letter language code of the user's locale (LC_ALL, then LC_MESSAGES, then
// LANG); "en" when the locale names none this runtime knows ("C", "POSIX").
std::string uiLanguageCode();
// Two-letter upper-case country code of the same locale; "US" when it names none.
std::string regionCode();
// The helpers behind the two above, for one locale text such as "fr_FR.UTF-8".
std::string languageCodeOfLocale(const std::string& locale);
std::string regionCodeOfLocale(const std::string& locale);
// The locale text the two codes read.
std::string userLocaleText();

constexpr double DefaultDisplayDpi = 96.0;
double displayDpiX();
double displayDpiY();

double windowWidthValue();
double windowHeightValue();

// A new map of facts about the display adapter (the current OpenGL context's);
// empty when no context is current.
int32_t buildAdapterInfoMap();
// The keys of adapter i's entries, in the order they are added.
std::string adapterVendorKey(int32_t adapter);
std::string adapterRendererKey(int32_t adapter);
std::string adapterVersionHighKey(int32_t adapter);
std::string adapterVersionLowKey(int32_t adapter);
std::string adapterDeviceIdKey(int32_t adapter);
// The GUID-shaped device identifier made from the vendor and renderer texts.
std::string adapterDeviceIdText(const std::string& vendor, const std::string& renderer);
// The first two numbers of an OpenGL version text ("4.5 (Core Profile) Mesa 22" → 4, 5).
void openGlVersionHalves(const std::string& version, uint32_t& major, uint32_t& minor);

// True when the routing table holds a default route that is up. No traffic is sent.
bool internetConnected();
// True when the routing table text (the format of /proc/net/route) holds one.
bool routeTableHasDefaultRoute(const std::string& table);

// 32-bit processes on a 64-bit system do not arise here.
bool isRunningUnderWow64();
// The user id of the platform service: a fixed text on this platform.
const char* platformServiceUserId();

// Platform operations with nothing to do here.
int32_t platformZeroStub();
// A system figure that this platform does not report (the profiler, the debugger).
double unavailableSystemValue();
void ignorePlatformOption(bool a, bool b, bool c, bool d);

// The address with every backslash made a slash and doubled slashes made one,
// except right after a colon, where up to three stay (file:///tmp/a).
std::string normaliseUrlSlashes(const std::string& address);
// Opens the address in the user's browser (xdg-open, started without a shell,
// the address its one argument). 0 when the browser started; 1 after a line on
// the output stream and a non-fatal runtime error when not. An address that
// begins with '-' is refused, as the opener would take it for an option.
int32_t openUrl(const char* address);
// The address a script gave: a name without a scheme (no colon, or a drive
// letter) is a file, resolved in the save area, then the bundle, and opened as
// a file address; any other address whose scheme is not "file" is opened as it
// stands. A file address given by the script, or a missing file, is a
// non-fatal runtime error; the result is then 1.
int32_t openAddressOrFile(const char* text);
// The address without the space and control characters an opener skips at its start.
std::string withoutLeadingSpace(const std::string& address);
// Whether any scheme at the address's start names the file scheme, as openers read it.
bool namesFileScheme(const std::string& address);
