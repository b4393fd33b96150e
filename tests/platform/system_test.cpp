// System, display and time-zone services from the machine's profile and handheld.ini, and
// coredll.dll with its exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/display.h"
#include "platform/files.h"
#include "platform/handheld/coredll.h"
#include "platform/system.h"
#include "tests/support/handheld_fixture.h"

namespace {

using kestrel_testing::HandheldOptions;
using kestrel_testing::TempHandheld;
using namespace ce;

HandheldOptions machine(const char* platform, const char* ini = "") {
  HandheldOptions o;
  o.platform = platform;
  o.extraIni = ini;
  return o;
}

TEST(System, SystemInfoAndVersionComeFromTheProfile) {
  struct Case {
    const char* platform;
    const char* ini;
    WORD level, revision;
    DWORD major, minor;
  } cases[] = {
      {"HP Jornada 820", "", 4, 8, 2, 11},
      {"Compaq iPAQ H3600", "", 4, 9, 3, 0},
      {"Sharp W-ZERO3 (WS004SH)", "", 5, 7, 5, 0},
      {"PSIONTEKLOGIX NETBOOK PRO", "os_version = 4.21", 5, 6, 4, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    TempHandheld handheld(machine(c.platform, c.ini));
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, 5);  // ARM
    EXPECT_EQ(info.dwPageSize, 4096u);
    EXPECT_EQ(info.dwAllocationGranularity, 0x10000u);
    EXPECT_EQ(info.dwProcessorType, 2577u);
    EXPECT_EQ(info.wProcessorLevel, c.level);
    EXPECT_EQ(info.wProcessorRevision, c.revision);
    EXPECT_EQ(info.dwNumberOfProcessors, 1u);

    OSVERSIONINFOW version;
    // GetVersionExW is expected to succeed and to overwrite dwOSVersionInfoSize with the
    // structure's size, so the size the caller passes in is not checked.
    version.dwOSVersionInfoSize = 0;  // filled whatever the caller put there
    ASSERT_TRUE(GetVersionExW(&version));
    EXPECT_EQ(version.dwOSVersionInfoSize, sizeof(OSVERSIONINFOW));
    EXPECT_EQ(version.dwMajorVersion, c.major);
    EXPECT_EQ(version.dwMinorVersion, c.minor);
    EXPECT_EQ(version.dwPlatformId, 3u);
  }
}

// SPI_GETOEMINFO: the profile's model name unless handheld.ini gives another text; the
// buffer's size is in bytes and must hold the terminator.
TEST(System, OemInformationComesFromTheProfileOrHandheldIni) {
  struct Case {
    const char* platform;
    const char* ini;
    std::u16string text;
  } cases[] = {
      {"Compaq iPAQ H3900", "", u"Compaq iPAQ H3900"},
      {"HP Jornada 720 (Japanese)", "oem_info = HP Jornada 720 \xE3\x82\xAB", u"HP Jornada 720 \u30AB"},
      {"Compaq iPAQ H3600", "oem_info =", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    TempHandheld handheld(machine(c.platform, c.ini));
    WCHAR buffer[64];
    // The buffer is prefilled with '#' so that the comparison shows the call wrote both the text
    // and its terminator, not just part of it.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    ASSERT_TRUE(SystemParametersInfoW(SpiGetOemInfo, sizeof buffer, buffer, 0));
    EXPECT_EQ(std::u16string(buffer), c.text);
    // Exactly the text and its terminator fit; one byte less does not, and nothing is written.
    const UINT exact = static_cast<UINT>((c.text.size() + 1) * sizeof(WCHAR));
    EXPECT_TRUE(SystemParametersInfoW(SpiGetOemInfo, exact, buffer, 0));
    // The first character is put back to '#' so that the check after the failing call proves the
    // failing call left the buffer untouched.
    buffer[0] = u'#';
    EXPECT_FALSE(SystemParametersInfoW(SpiGetOemInfo, exact - 1, buffer, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ErrorInsufficientBuffer));
    EXPECT_EQ(buffer[0], u'#');
  }
  TempHandheld handheld;
  WCHAR buffer[64];
  // Any action other than SpiGetOemInfo is refused with ErrorInvalidParameter. A null buffer for
  // the right action also fails, but its error code is not checked here.
  EXPECT_FALSE(SystemParametersInfoW(SpiGetOemInfo + 1, sizeof buffer, buffer, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ErrorInvalidParameter));
  EXPECT_FALSE(SystemParametersInfoW(SpiGetOemInfo, sizeof buffer, nullptr, 0));
}

TEST(System, CoredllExportsGetVersionExUnlessTheMachineLacksIt) {
  TempHandheld handheld("HP Jornada 820");
  HMODULE coredll = LoadLibraryW(u"CoreDll.DLL");
  ASSERT_NE(coredll, nullptr);
  // The module name is matched regardless of case. The full path under \Windows resolves to the
  // same handle as the bare name.
  EXPECT_EQ(LoadLibraryW(u"\\Windows\\coredll.dll"), coredll);
  // Each successful LoadLibraryW adds a reference, so the two loads above leave a count of 2.
  EXPECT_EQ(handheld::coredllReferences(), 2);
  auto getVersionEx = reinterpret_cast<GetVersionExFn>(GetProcAddressW(coredll, u"GetVersionEx"));
  ASSERT_NE(getVersionEx, nullptr);
  OSVERSIONINFOW v;
  ASSERT_TRUE(getVersionEx(&v));
  EXPECT_EQ(v.dwMinorVersion, 11u);
  // Names are exact.
  EXPECT_EQ(GetProcAddressW(coredll, u"getversionex"), nullptr);
  EXPECT_EQ(GetLastError(), ErrorProcNotFound);
  EXPECT_EQ(GetProcAddressW(coredll, u"NoSuchFunction"), nullptr);
  EXPECT_EQ(LoadLibraryW(u"toolhelp.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ErrorModNotFound);

  // Two loads allow two successful frees. The third free finds the count at zero and fails.
  EXPECT_TRUE(FreeLibrary(coredll));
  EXPECT_TRUE(FreeLibrary(coredll));
  EXPECT_FALSE(FreeLibrary(coredll));
  EXPECT_EQ(handheld::coredllReferences(), 0);
  // Once the count reaches zero, the old handle no longer resolves any export.
  EXPECT_EQ(GetProcAddressW(coredll, u"GetVersionEx"), nullptr) << "the library is released";

  // With get_version_ex = 0 the module still loads, but that one export is missing.
  handheld.reconfigure("get_version_ex = 0");
  coredll = LoadLibraryW(u"coredll.dll");
  ASSERT_NE(coredll, nullptr);
  EXPECT_EQ(GetProcAddressW(coredll, u"GetVersionEx"), nullptr);
  EXPECT_EQ(GetLastError(), ErrorProcNotFound);
  FreeLibrary(coredll);

  // With coredll = 0 the module itself cannot be loaded, and the error is ErrorModNotFound.
  handheld.reconfigure("coredll = 0");
  EXPECT_EQ(LoadLibraryW(u"coredll.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ErrorModNotFound);
}

BOOL fakeLockPages(void*, DWORD, DWORD*, int) { return True; }
BOOL fakeUnlockPages(void*, DWORD) { return True; }

TEST(System, ThePageLockingExportsCanBeSwitchedOff) {
  TempHandheld handheld;
  HMODULE coredll = LoadLibraryW(u"coredll.dll");
  // The memory services register the real ones; without them, stand-ins show the switch.
  bool ownLock = GetProcAddressW(coredll, u"LockPages") == nullptr;
  bool ownUnlock = GetProcAddressW(coredll, u"UnlockPages") == nullptr;
  if (ownLock) handheld::registerExport(u"LockPages", reinterpret_cast<FARPROC>(&fakeLockPages));
  if (ownUnlock) handheld::registerExport(u"UnlockPages", reinterpret_cast<FARPROC>(&fakeUnlockPages));
  EXPECT_NE(GetProcAddressW(coredll, u"LockPages"), nullptr);
  EXPECT_NE(GetProcAddressW(coredll, u"UnlockPages"), nullptr);
  FreeLibrary(coredll);

  struct Case {
    const char* ini;
    bool lock, unlock;
  } cases[] = {{"lock_pages = 0", false, true}, {"unlock_pages = 0", true, false}};
  for (const auto& c : cases) {
    handheld.reconfigure(c.ini);
    coredll = LoadLibraryW(u"coredll.dll");
    EXPECT_EQ(GetProcAddressW(coredll, u"LockPages") != nullptr, c.lock) << c.ini;
    EXPECT_EQ(GetProcAddressW(coredll, u"UnlockPages") != nullptr, c.unlock) << c.ini;
    // Each switch removes only its own export; GetVersionEx stays available in both cases.
    EXPECT_NE(GetProcAddressW(coredll, u"GetVersionEx"), nullptr);
    FreeLibrary(coredll);
  }
  if (ownLock) handheld::registerExport(u"LockPages", nullptr);
  if (ownUnlock) handheld::registerExport(u"UnlockPages", nullptr);
}

TEST(System, DebugOutputGoesToTheMachinesSink) {
  TempHandheld handheld;
  std::u16string seen;
  handheld.machine().setDebugSink([&](const std::u16string& text) { seen += text; });
  OutputDebugStringW(u"can't open DSK1:.\n");
  // A null string is accepted and adds nothing to the sink, so the collected text is exactly the
  // first message.
  OutputDebugStringW(nullptr);
  EXPECT_EQ(seen, u"can't open DSK1:.\n");
}

TEST(System, TimeZoneFromTheConfiguration) {
  // Without ini settings the bias is 0, the daylight bias is -60 and the result is
  // TimeZoneIdStandard. Setting daylight = 1 makes the call return TimeZoneIdDaylight, and a
  // daylight_bias key replaces the -60.
  struct Case {
    const char* ini;
    LONG bias, daylightBias;
    DWORD id;
  } cases[] = {
      {"", 0, -60, TimeZoneIdStandard},
      {"timezone_bias = -540\ndaylight_bias = 0", -540, 0, TimeZoneIdStandard},
      {"timezone_bias = 300\ndaylight = 1", 300, -60, TimeZoneIdDaylight},
  };
  for (const auto& c : cases) {
    TempHandheld handheld(machine("Compaq iPAQ H3600", c.ini));
    TIME_ZONE_INFORMATION tz;
    EXPECT_EQ(GetTimeZoneInformation(&tz), c.id) << c.ini;
    EXPECT_EQ(tz.Bias, c.bias) << c.ini;
    EXPECT_EQ(tz.DaylightBias, c.daylightBias) << c.ini;
    // StandardBias is 0 in every case, whatever the other keys say.
    EXPECT_EQ(tz.StandardBias, 0);
  }
}

TEST(System, ScreenCapabilitiesFollowProfileAndOverrides) {
  // The profile gives the resolution, depth and dpi; for example, the WS003SH profile is 480 by
  // 640 at 192 dpi. In the last case, display = WxHxBPP and dpi in handheld.ini override the
  // profile.
  struct Case {
    const char* platform;
    const char* ini;
    int width, height, bpp, dpi;
  } cases[] = {
      {"HP Jornada 720 (German)", "", 640, 240, 16, 96},
      {"HP Jornada 820", "", 640, 480, 8, 96},
      {"Sharp W-ZERO3 (WS003SH)", "", 480, 640, 16, 192},
      {"Compaq iPAQ H3600", "display = 320x240x8\ndpi = 130", 320, 240, 8, 130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    TempHandheld handheld(machine(c.platform, c.ini));
    HDC dc = GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, HorzRes), c.width);
    EXPECT_EQ(GetDeviceCaps(dc, VertRes), c.height);
    EXPECT_EQ(GetDeviceCaps(dc, BitsPixel), c.bpp);
    // The same dpi value is expected on both axes.
    EXPECT_EQ(GetDeviceCaps(dc, LogPixelsX), c.dpi);
    EXPECT_EQ(GetDeviceCaps(dc, LogPixelsY), c.dpi);
    // Releasing the screen DC obtained with GetDC(nullptr) returns 1.
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
  }
}

}  // namespace
