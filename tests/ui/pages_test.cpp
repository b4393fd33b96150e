// The Main, Option and Console pages in the real window on a simulated handheld: filled from
// kestrel.cnf, driven with messages as the stylus and the keyboard drive them, read back
// through the settings the Boot command collects, and the Console tab's pane and boot log.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot/platform_table.h"
#include "boot/settings.h"
#include "console/console.h"
#include "tests/ui/window_fixture.h"
#include "ui/console_tab.h"
#include "ui/main_tab.h"
#include "ui/main_window.h"
#include "ui/option_tab.h"

namespace {

using kestrel::Settings;
using kestrel_testing::WindowSession;
namespace ui = kestrel::ui;

// Reads a control's window text into a 1024-unit buffer, so at most 1023 code units come back. On
// Windows, wchar_t and char16_t are both UTF-16 units, which is why the buffer can be
// reinterpreted as a char16_t string.
std::u16string text(HWND control) {
  wchar_t buffer[1024] = {};
  ::GetWindowTextW(control, buffer, 1024);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer));
}
std::u16string text(HWND dialog, int id) { return text(::GetDlgItem(dialog, id)); }
void setText(HWND dialog, int id, const std::u16string& value) {
  ::SetDlgItemTextW(dialog, id, reinterpret_cast<const wchar_t*>(value.c_str()));
}

// Asks the combo box for its entry count, then reads each entry's text in index order, so the
// vector matches the list as shown.
std::vector<std::u16string> items(HWND combo) {
  std::vector<std::u16string> out;
  int n = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int k = 0; k < n; ++k) {
    wchar_t buffer[300] = {};
    ::SendMessageW(combo, CB_GETLBTEXT, k, reinterpret_cast<LPARAM>(buffer));
    out.emplace_back(reinterpret_cast<const char16_t*>(buffer));
  }
  return out;
}
// CB_GETCURSEL returns -1 when no entry is selected, for instance after text was typed rather than
// chosen.
int selection(HWND combo) { return static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0)); }
bool checked(HWND dialog, int id) { return ::IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
// IsWindowEnabled returns a BOOL, so the result is compared with FALSE instead of being taken as a
// C++ bool.
bool enabled(HWND dialog, int id) { return ::IsWindowEnabled(::GetDlgItem(dialog, id)) != FALSE; }

// A child's rectangle in its parent's client coordinates.
RECT placeOf(HWND child) {
  // GetWindowRect gives screen coordinates, and the mapping below turns them into the parent's
  // client coordinates.
  RECT r;
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Shows a page as a tap on its tab does.
void showPage(WindowSession& s, int index) {
  s.clickTab(index);
  // This fails the test if the tap left the page hidden, so later taps on its controls cannot
  // silently miss.
  ASSERT_TRUE(::IsWindowVisible(s.page(index)));
}

// A tap on a control of the visible page.
void tap(WindowSession& s, int page, int id) { s.click(::GetDlgItem(s.page(page), id)); }

std::u16string repeated(char16_t c, std::size_t n) { return std::u16string(n, c); }

// ---------------------------------------------------------------------------------------
// Main page

TEST(MainPageTest, WithoutKestrelCnfItShowsTheDefaultsAndAfterABootTheSavedDirectory) {
  // A session built with no arguments writes no settings file, so every page starts from its
  // built-in defaults.
  WindowSession s;  // no kestrel.cnf
  ASSERT_EQ(kestrel_testing::configFile(s), "");
  s.run([](WindowSession& s) {
    HWND page = s.page(ui::MainPage);
    HWND directories = ::GetDlgItem(page, ui::main_ids::Directory);
    const std::vector<std::u16string> list = items(directories);
    // The list has 14 entries. Entries 0 to 12 are fixed directories, and entry 13 is the slot
    // that either holds the saved directory or reads "user defined".
    ASSERT_EQ(list.size(), 14u);
    EXPECT_EQ(list[0], u"/");
    EXPECT_EQ(list[2], u"\\");
    EXPECT_EQ(list[4], u"\\Storage Card\\");
    EXPECT_EQ(list[7], u"\\ﾒﾓﾘ ｶｰﾄﾞ\\");
    EXPECT_EQ(list[11], u"\\miniSDｶｰﾄﾞ\\");
    EXPECT_EQ(list[12], u"\\microSDカード\\");
    EXPECT_EQ(list[13], u"user defined");
    EXPECT_EQ(selection(directories), 0);
    EXPECT_EQ(text(directories), u"/");
    EXPECT_EQ(text(page, ui::main_ids::KernelFile), u"corvid.gz");
    // The root devices are radio buttons 101 to 106, and the rootDevice saved is id - 101 (see the
    // loop further down). By default 101, which is device 0, is the checked one.
    EXPECT_TRUE(checked(page, 101));
    for (int id = 102; id <= 106; ++id) EXPECT_FALSE(checked(page, id)) << id;
    EXPECT_EQ(text(page, ui::main_ids::FsImage), u"miniroot.fs");
    // The image field is enabled only while 103, the md device, is checked. The default device is
    // 101, so the field stays disabled but still shows its text.
    EXPECT_FALSE(enabled(page, ui::main_ids::FsImage));
    for (int id : {150, 151, 152, 153, 155}) EXPECT_FALSE(checked(page, id)) << id;
    EXPECT_EQ(text(page, ui::main_ids::SerialSpeed), u"19200");
    EXPECT_FALSE(enabled(page, ui::main_ids::SerialSpeed));
    // The Option page's defaults.
    HWND options = s.page(ui::OptionPage);
    EXPECT_TRUE(checked(options, ui::option_ids::PauseBeforeBoot));
    EXPECT_TRUE(checked(options, ui::option_ids::SafetyMessage));
    EXPECT_FALSE(checked(options, ui::option_ids::ReverseVideo));

    // The probe kernel on the card, chosen from the list and typed.
    ::SendMessageW(directories, CB_SETCURSEL, 4, 0);
    setText(page, ui::main_ids::KernelFile, u"corvid");
    s.click(s.boot());
    ASSERT_FALSE(s.boxes.empty());
    EXPECT_EQ(s.boxes.back().caption, u"BOOT FAILED");
    s.click(s.cancel());
  });
  // Even though the boot failed, the settings file now exists, with the size pinned here.
  EXPECT_EQ(kestrel_testing::configFile(s).size(), 2152u);

  // The next start: entry 13 now holds the saved directory and is selected.
  s.run([](WindowSession& s) {
    HWND page = s.page(ui::MainPage);
    HWND directories = ::GetDlgItem(page, ui::main_ids::Directory);
    const std::vector<std::u16string> list = items(directories);
    ASSERT_EQ(list.size(), 14u);
    EXPECT_EQ(list[13], u"\\Storage Card\\");
    EXPECT_EQ(selection(directories), 13);
    EXPECT_EQ(text(directories), u"\\Storage Card\\");
    EXPECT_EQ(text(page, ui::main_ids::KernelFile), u"corvid");
    s.click(s.cancel());
  });
}

TEST(MainPageTest, DirectoryAndKernelTextsAreSavedAsTheBoxesShowThem) {
  // No directory saved: entry 13 reads "user defined".
  WindowSession s("Compaq iPAQ H3600", [](Settings& c) { c.kernelDirectorySet = 0; });
  s.run([](WindowSession& s) {
    HWND page = s.page(ui::MainPage);
    HWND directories = ::GetDlgItem(page, ui::main_ids::Directory);
    struct Case {
      const char* what;
      // When entry is -1, the case types into the combo's edit field and selects nothing.
      int entry;  // selected, or -1 to type `typed`
      std::u16string typed, directory;
    };
    const Case cases[] = {
        {"user defined", 13, u"", u"user defined"},
        {"katakana entry", 8, u"", u"\\ﾒﾓﾘ ｶｰﾄﾞ1\\"},
        {"typed", -1, u"\\Flash Disk\\kernels\\", u"\\Flash Disk\\kernels\\"},
        {"300 characters", -1, repeated(u'd', 300), repeated(u'd', 259)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      if (c.entry >= 0) {
        ::SendMessageW(directories, CB_SETCURSEL, c.entry, 0);
      } else {
        ::SetWindowTextW(directories, reinterpret_cast<const wchar_t*>(c.typed.c_str()));
      }
      // The flag is cleared before each collect, so the check after it proves that this collect
      // set it again.
      kestrel::settings().kernelDirectorySet = 0;
      kestrel::settings().collectFromTabs();
      // Choosing entry 13 collects its text literally, so "user defined" itself becomes the
      // directory.
      EXPECT_EQ(std::u16string(kestrel::textOf(kestrel::settings().kernelDirectory)), c.directory);
      EXPECT_EQ(kestrel::settings().kernelDirectorySet, 1u);
    }
    setText(page, ui::main_ids::KernelFile, repeated(u'k', 300));
    kestrel::settings().kernelFileSet = 0;
    kestrel::settings().collectFromTabs();
    // The kernel file name is cut to 259 characters, like the directory.
    EXPECT_EQ(std::u16string(kestrel::textOf(kestrel::settings().kernelFile)), repeated(u'k', 259));
    EXPECT_EQ(kestrel::settings().kernelFileSet, 1u);
    s.click(s.cancel());
  });
}

TEST(MainPageTest, PlatformsAreListedInCodeUnitOrderWithTheCurrentOneSelected) {
  // A platform far down the table, and one near its top.
  for (const char* current : {"HP Jornada 720 (Japanese)", "Sharp W-ZERO3 (WS003SH)"}) {
    SCOPED_TRACE(current);
    WindowSession s(current, [](Settings&) {});
    s.run([&](WindowSession& s) {
      HWND combo = ::GetDlgItem(s.page(ui::MainPage), ui::main_ids::Platform);
      const std::vector<std::u16string> list = items(combo);
      int selectable = 0;
      while (kestrel::platformName(selectable)) ++selectable;
      ASSERT_EQ(static_cast<int>(list.size()), selectable);
      EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
      // Code units, not letters: "HP ..." before "HP Jornada ..." and upper case before lower.
      std::vector<std::u16string> expected;
      for (int i = 0; i < selectable; ++i) expected.emplace_back(kestrel::platformName(i));
      // std::sort on u16string compares char16_t values, which is exactly the code-unit order the
      // page must use.
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(list, expected);
      const std::string name(current);
      // Widening byte by byte is correct here because both platform names are plain ASCII.
      EXPECT_EQ(text(combo), std::u16string(name.begin(), name.end()));

      // Another entry chosen: its platform is saved.
      const int pick = static_cast<int>(std::find(list.begin(), list.end(), u"Compaq iPAQ H3900") - list.begin());
      ::SendMessageW(combo, CB_SETCURSEL, pick, 0);
      kestrel::settings().collectFromTabs();
      // Collecting the chosen entry copies both of that platform's numbers into the settings.
      EXPECT_EQ(kestrel::settings().platform.cpu, 0x0C204000u);
      EXPECT_EQ(kestrel::settings().platform.machine, 0x01C40301u);
      // A name that is no platform's keeps the platform as it was.
      ::SetWindowTextW(combo, L"Psion 5mx");
      ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
      ::SetWindowTextW(combo, L"Psion 5mx");
      kestrel::settings().collectFromTabs();
      // The machine number is still the H3900's, set by the earlier collect.
      EXPECT_EQ(kestrel::settings().platform.machine, 0x01C40301u);
      // A name typed exactly as listed chooses that platform.
      ::SetWindowTextW(combo, L"HP Jornada 820");
      kestrel::settings().collectFromTabs();
      EXPECT_EQ(kestrel::settings().platform.machine, 0x02C20301u);
      s.click(s.cancel());
    });
  }
}

TEST(MainPageTest, SerialSpeedIsShownFromTheListAndReadFromTheFirstSevenCharacters) {
  struct Case {
    std::uint32_t stored;
    std::u16string typed;  // empty: left as shown
    int shown;             // entry selected at start
    std::uint32_t saved;
  };
  // 38400 is not in the list, so entry 0 is shown and 9600 is saved. "12345678" keeps its first
  // seven characters, giving 1234567. "  57600 baud" gives "  57600", which parses to 57600.
  // "fast" parses to 0.
  const Case cases[] = {
      {19200, u"", 1, 19200},      {38400, u"", 0, 9600},          {115200, u"", 2, 115200},
      {9600, u"115200", 0, 115200}, {9600, u"12345678", 0, 1234567}, {9600, u"  57600 baud", 0, 57600},
      {9600, u"fast", 0, 0},
  };
  WindowSession s("Compaq iPAQ H3600", [](Settings&) {});
  // A single session is reused. For each case the settings file is rewritten and a new run starts
  // from it.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stored << " typed \"" << std::string(c.typed.begin(), c.typed.end()) << "\"");
    // Each case is a start of the program with the stored speed.
    {
      Settings& config = kestrel::settings();
      // The settings are loaded, changed, saved and then released, so the next run reads the
      // stored speed back from the file rather than from memory.
      config.loadFile();
      config.serialSpeed = c.stored;
      ASSERT_TRUE(config.saveFile());
      kestrel::releaseSettings();
    }
    s.run([&](WindowSession& s) {
      HWND speed = ::GetDlgItem(s.page(ui::MainPage), ui::main_ids::SerialSpeed);
      EXPECT_EQ(items(speed), (std::vector<std::u16string>{u"9600", u"19200", u"115200"}));
      EXPECT_EQ(selection(speed), c.shown);
      if (!c.typed.empty()) ::SetWindowTextW(speed, reinterpret_cast<const wchar_t*>(c.typed.c_str()));
      kestrel::settings().collectFromTabs();
      EXPECT_EQ(kestrel::settings().serialSpeed, c.saved);
      s.click(s.cancel());
    });
  }
}

TEST(MainPageTest, DependentControlsFollowTheirSwitchesAndKeepTheirText) {
  // A rootDevice of 2 maps to radio button 103 (2 + 101), which enables the image field.
  WindowSession s("Compaq iPAQ H3600", [](Settings& c) {
    c.rootDevice = 2;  // md
    kestrel::setText(c.fsImagePath, u"root.img");
    c.serialConsole = 1;
    c.serialSpeed = 115200;
    c.bootVerbose = 1;
    c.kernelDebugger = 1;
  });
  s.run([](WindowSession& s) {
    HWND page = s.page(ui::MainPage);
    EXPECT_TRUE(checked(page, 103));
    EXPECT_TRUE(enabled(page, ui::main_ids::FsImage));
    EXPECT_EQ(text(page, ui::main_ids::FsImage), u"root.img");
    EXPECT_TRUE(enabled(page, ui::main_ids::SerialSpeed));
    EXPECT_EQ(text(page, ui::main_ids::SerialSpeed), u"115200");
    EXPECT_TRUE(checked(page, 152));
    EXPECT_TRUE(checked(page, 155));
    EXPECT_FALSE(checked(page, 151));

    // Another root device disables the image field and keeps its text, which is saved.
    for (int id : {101, 102, 104, 105, 106}) {
      tap(s, ui::MainPage, id);
      EXPECT_FALSE(enabled(page, ui::main_ids::FsImage)) << id;
      kestrel::settings().collectFromTabs();
      EXPECT_EQ(kestrel::settings().rootDevice, id - 101);
    }
    // Text put into the disabled field is still collected and saved.
    setText(page, ui::main_ids::FsImage, u"other.fs");
    kestrel::settings().collectFromTabs();
    EXPECT_EQ(std::u16string(kestrel::textOf(kestrel::settings().fsImagePath)), u"other.fs");
    tap(s, ui::MainPage, 103);
    EXPECT_TRUE(enabled(page, ui::main_ids::FsImage));
    EXPECT_EQ(text(page, ui::main_ids::FsImage), u"other.fs");

    // Unchecking the serial console disables the speed box; the speed is still saved.
    tap(s, ui::MainPage, 153);
    EXPECT_FALSE(enabled(page, ui::main_ids::SerialSpeed));
    // 151 started unticked and 155 started ticked. These taps turn singleUser on and
    // kernelDebugger off.
    tap(s, ui::MainPage, 151);
    tap(s, ui::MainPage, 155);
    kestrel::settings().collectFromTabs();
    Settings& config = kestrel::settings();
    EXPECT_EQ(config.serialConsole, 0u);
    EXPECT_EQ(config.serialSpeed, 115200u);
    EXPECT_EQ(config.singleUser, 1u);
    EXPECT_EQ(config.kernelDebugger, 0u);
    EXPECT_EQ(config.bootVerbose, 1u);
    EXPECT_EQ(config.askName, 0u);
    // The last root device tapped was 103, so rootDevice is 2.
    EXPECT_EQ(config.rootDevice, 2);
    tap(s, ui::MainPage, 153);
    EXPECT_TRUE(enabled(page, ui::main_ids::SerialSpeed));
    s.click(s.cancel());
  });
}

TEST(MainPageTest, FlagsGoBesideTheUpperControlsOnlyOnAWideLowScreen) {
  struct Case {
    const char* display;
    int dpi;
    // The position of the first flag, in 96-dpi units. Only the 640x240 screen puts the flags at x
    // = 250, beside the upper controls; every other screen puts them at y = 140, below them.
    POINT origin;  // 96-dpi units
  };
  const Case cases[] = {
      {"640x240x16", 96, {250, 5}}, {"640x240x16", 120, {250, 5}}, {"240x320x16", 96, {5, 140}},
      {"240x320x16", 192, {5, 140}}, {"640x480x16", 96, {5, 140}}, {"640x480x16", 144, {5, 140}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.display << " at " << c.dpi << " dpi");
    WindowSession s("HP Jornada 720 (US/UK)");
    s.handheld().reconfigure(std::string("display = ") + c.display + "\ndpi = " + std::to_string(c.dpi) + "\n");
    s.run([&](WindowSession& s) {
      HWND page = s.page(ui::MainPage);
      const int ids[] = {152, 151, 150, 155, 153};
      for (int k = 0; k < 5; ++k) {
        RECT r = placeOf(::GetDlgItem(page, ids[k]));
        // Positions scale by dpi / 96 with integer division. For example, 250 at 120 dpi gives
        // 30000 / 96 = 312, and flag k = 2 has a top of (5 + 40) * 120 / 96 = 56.
        EXPECT_EQ(r.left, c.origin.x * c.dpi / 96) << ids[k];
        EXPECT_EQ(r.top, (c.origin.y + 20 * k) * c.dpi / 96) << ids[k];
      }
      RECT speed = placeOf(::GetDlgItem(page, ui::main_ids::SerialSpeed));
      // The speed box sits on the fifth flag's row (origin.y + 80, the same as k = 4) and 100
      // units to the right of the flag column.
      EXPECT_EQ(speed.left, (c.origin.x + 100) * c.dpi / 96);
      EXPECT_EQ(speed.top, (c.origin.y + 80) * c.dpi / 96);
      s.click(s.cancel());
    });
  }
}

// The root devices are one tab stop, on the checked one; the arrows move and check within
// the group.
TEST(MainPageTest, RootDevicesAreOneTabStopWithTheArrowsInside) {
  // rootDevice 3 checks radio button 104.
  WindowSession s("Compaq iPAQ H3600", [](Settings& c) { c.rootDevice = 3; });  // nfs
  s.run([](WindowSession& s) {
    HWND page = s.page(ui::MainPage);
    auto stops = [&] {
      std::vector<int> out;
      for (int id = 101; id <= 106; ++id) {
        // Only a button that carries WS_TABSTOP is reached by Tab, so this collects the group's
        // tab stops.
        if (::GetWindowLongW(::GetDlgItem(page, id), GWL_STYLE) & WS_TABSTOP) out.push_back(id);
      }
      return out;
    };
    EXPECT_EQ(stops(), std::vector<int>{104});
    ::SetFocus(::GetDlgItem(page, ui::main_ids::Platform));
    // Tab from the platform box enters the group at its single stop, the checked button.
    s.key(VK_TAB);
    EXPECT_EQ(s.focus(), ::GetDlgItem(page, 104));
    s.key(VK_TAB);  // past the group (the image field is off): the first flag
    EXPECT_EQ(s.focus(), ::GetDlgItem(page, ui::main_ids::BootVerbose));
    s.key(VK_TAB, true);
    EXPECT_EQ(s.focus(), ::GetDlgItem(page, 104));
    // Inside the group an arrow key both moves the focus and checks the button. The tab stop moves
    // with the check.
    s.key(VK_RIGHT);
    EXPECT_EQ(s.focus(), ::GetDlgItem(page, 105));
    EXPECT_TRUE(checked(page, 105));
    EXPECT_FALSE(checked(page, 104));
    EXPECT_EQ(stops(), std::vector<int>{105});
    s.key(VK_LEFT);
    // The two Left presses go 105 to 104 to 103. Checking md enables the image field, which
    // becomes the next stop after the group.
    s.key(VK_LEFT);  // md: the image field comes on, and is the next tab stop
    EXPECT_TRUE(checked(page, 103));
    EXPECT_EQ(stops(), std::vector<int>{103});
    s.key(VK_TAB);
    EXPECT_EQ(s.focus(), ::GetDlgItem(page, ui::main_ids::FsImage));
    s.click(s.cancel());
  });
}

// A box's text shows from its start (the leading backslash of a directory); the platform
// box is as wide as its longest name where the screen has room, and its list shows every
// name whole on any screen.
TEST(MainPageTest, DirectoryAndPlatformTextsShowWhole) {
  for (const char* platform : {"Compaq iPAQ H3600", "HP Jornada 720 (US/UK)"}) {
    SCOPED_TRACE(platform);
    WindowSession s(platform, [](Settings& c) { kestrel::setText(c.kernelDirectory, u"\\My Documents\\kernels\\"); });
    s.run([&](WindowSession& s) {
      HWND page = s.page(ui::MainPage);
      HWND directories = ::GetDlgItem(page, ui::main_ids::Directory);
      // The combo's own child edit control holds the visible text and its scroll position.
      HWND edit = ::FindWindowExW(directories, nullptr, L"Edit", nullptr);
      ASSERT_NE(edit, nullptr);
      // EM_POSFROMCHAR puts the x of character 0 in the low word. It is cast to short because that
      // x becomes negative once the text has scrolled left.
      auto firstShown = [&] { return static_cast<short>(LOWORD(::SendMessageW(edit, EM_POSFROMCHAR, 0, 0))); };
      // Messages the window posted to itself while it was being built are handled first, so any
      // scroll they cause has already happened.
      s.pump();  // what the window posted to itself while it was made
      EXPECT_EQ(text(directories), u"\\My Documents\\kernels\\");
      EXPECT_GE(firstShown(), 0);
      EXPECT_LE(firstShown(), 4);
      // Chosen from the list with the keys, and after the focus left.
      ::SetFocus(directories);
      // The saved directory sits in entry 13, so Up selects entry 12.
      s.key(VK_UP);
      s.pump();
      EXPECT_EQ(text(directories), u"\\microSDカード\\");
      EXPECT_GE(firstShown(), 0);
      EXPECT_LE(firstShown(), 4);
      s.key(VK_TAB);
      EXPECT_GE(firstShown(), 0);
      EXPECT_LE(firstShown(), 4);

      HWND combo = ::GetDlgItem(page, ui::main_ids::Platform);
      // Every platform name is measured in the combo's own font so that it matches what the box
      // draws.
      HDC dc = ::GetDC(combo);
      HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(combo, WM_GETFONT, 0, 0)));
      int longest = 0;
      for (int i = 0; kestrel::platformName(i); ++i) {
        SIZE size{};
        const std::u16string name = kestrel::platformName(i);
        ::GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(name.c_str()), static_cast<int>(name.size()),
                                &size);
        longest = std::max<int>(longest, size.cx);
      }
      ::SelectObject(dc, old);
      ::ReleaseDC(combo, dc);
      const int scrollBar = ::GetSystemMetrics(SM_CXVSCROLL);
      // The dropped list must have room for the longest name plus its vertical scroll bar.
      EXPECT_GE(::SendMessageW(combo, CB_GETDROPPEDWIDTH, 0, 0), longest + scrollBar);
      const RECT box = placeOf(combo);
      // The Jornada session is treated as the wide screen, where the closed box itself must also
      // fit the longest name.
      const bool wide = std::string(platform).find("Jornada") != std::string::npos;
      if (wide) {
        EXPECT_GE(box.right - box.left, longest + scrollBar);
        // Clear of the flags' column.
        EXPECT_LT(box.right, placeOf(::GetDlgItem(page, ui::main_ids::BootVerbose)).left);
      }
      RECT pageRect;
      ::GetClientRect(page, &pageRect);
      EXPECT_LE(box.right, pageRect.right);
      // Open, the list lies on the screen (the window's client area), whole.
      ::SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
      s.pump();
      COMBOBOXINFO info{};
      info.cbSize = sizeof info;
      ASSERT_TRUE(::GetComboBoxInfo(combo, &info));
      RECT list, screen;
      ::GetWindowRect(info.hwndList, &list);
      ::GetClientRect(s.main(), &screen);
      ::MapWindowPoints(s.main(), HWND_DESKTOP, reinterpret_cast<POINT*>(&screen), 2);
      EXPECT_GE(list.left, screen.left);
      EXPECT_LE(list.right, screen.right);
      EXPECT_GE(list.right - list.left, longest + scrollBar);
      ::SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
      s.click(s.cancel());
    });
  }
}

// ---------------------------------------------------------------------------------------
// Option page

TEST(OptionPageTest, AutoBootFieldSpinnerAndTheStoredSeconds) {
  struct Case {
    std::int32_t stored;
    bool on;
    std::u16string shown;
  };
  // A stored 0 means auto boot is off, and the field then shows 30. A stored 5 means it is on,
  // showing 5.
  for (const Case& c : {Case{0, false, u"30"}, Case{5, true, u"5"}}) {
    SCOPED_TRACE(c.stored);
    WindowSession s("Compaq iPAQ H3600", [&](Settings& config) { config.autoBootSeconds = c.stored; });
    s.run([&](WindowSession& s) {
      s.window().cancelAutoBoot();
      HWND page = s.page(ui::OptionPage);
      auto* tab = static_cast<ui::OptionTab*>(s.window().page(ui::OptionPage));
      HWND spinner = ::GetDlgItem(page, ui::option_ids::Spinner);
      ASSERT_NE(spinner, nullptr);
      EXPECT_EQ(spinner, tab->spinner());
      EXPECT_EQ(reinterpret_cast<HWND>(::SendMessageW(spinner, UDM_GETBUDDY, 0, 0)),
                ::GetDlgItem(page, ui::option_ids::Seconds));
      int low = 0, high = 0;
      ::SendMessageW(spinner, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
      EXPECT_EQ(low, 1);
      EXPECT_EQ(high, 60);
      EXPECT_EQ(checked(page, ui::option_ids::AutoBoot), c.on);
      EXPECT_EQ(enabled(page, ui::option_ids::Seconds), c.on);
      EXPECT_EQ(::IsWindowEnabled(spinner) != FALSE, c.on);
      EXPECT_EQ(text(page, ui::option_ids::Seconds), c.shown);

      showPage(s, ui::OptionPage);
      if (!c.on) {
        // Checking the box enables the field; a Boot then stores what it shows.
        tap(s, ui::OptionPage, ui::option_ids::AutoBoot);
        EXPECT_TRUE(enabled(page, ui::option_ids::Seconds));
        EXPECT_TRUE(::IsWindowEnabled(spinner));
        kestrel::settings().collectFromTabs();
        // The 30 the field showed while disabled becomes the stored seconds.
        EXPECT_EQ(kestrel::settings().autoBootSeconds, 30);
      }
      // Past the spinner's range, and no number at all.
      setText(page, ui::option_ids::Seconds, u"120");
      kestrel::settings().collectFromTabs();
      EXPECT_EQ(kestrel::settings().autoBootSeconds, 120);
      // Text with no number collects as 0.
      setText(page, ui::option_ids::Seconds, u"soon");
      kestrel::settings().collectFromTabs();
      EXPECT_EQ(kestrel::settings().autoBootSeconds, 0);
      // Unchecked: 0 whatever the field shows.
      setText(page, ui::option_ids::Seconds, u"45");
      // This tap unticks auto boot. From then on the collected seconds are 0 regardless of the 45
      // in the field.
      tap(s, ui::OptionPage, ui::option_ids::AutoBoot);
      EXPECT_FALSE(enabled(page, ui::option_ids::Seconds));
      kestrel::settings().collectFromTabs();
      EXPECT_EQ(kestrel::settings().autoBootSeconds, 0);
      s.click(s.cancel());
    });
  }
}

// The seconds field holds two digits beside its spinner, typed (digits only) or spun.
TEST(OptionPageTest, SecondsFieldTakesTwoDigitsTypedOrSpun) {
  WindowSession s("Compaq iPAQ H3600", [](Settings& c) { c.autoBootSeconds = 45; });
  s.run([](WindowSession& s) {
    s.window().cancelAutoBoot();
    showPage(s, ui::OptionPage);
    HWND page = s.page(ui::OptionPage);
    HWND field = ::GetDlgItem(page, ui::option_ids::Seconds);
    HWND spinner = ::GetDlgItem(page, ui::option_ids::Spinner);
    EXPECT_EQ(text(field), u"45");
    // Beside the spinner, not under it, with room for the two digits.
    RECT format;
    ::SendMessageW(field, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    // The formatting rectangle is in the field's own coordinates. Adding the field's left edge
    // gives where the text area ends on the page, which must be at or before the spinner's left
    // edge.
    EXPECT_LE(placeOf(field).left + format.right, placeOf(spinner).left);
    HDC dc = ::GetDC(field);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(field, WM_GETFONT, 0, 0)));
    SIZE digits{};
    ::GetTextExtentPoint32W(dc, L"60", 2, &digits);
    ::SelectObject(dc, old);
    ::ReleaseDC(field, dc);
    // The text area must be at least as wide as "60" drawn in the field's font.
    EXPECT_GE(format.right - format.left, digits.cx);

    ::SetFocus(field);
    ::SendMessageW(field, EM_SETSEL, 0, -1);
    // The whole selection is replaced by "12". The later "x" is refused, so the text stays "12".
    s.type(u"12");
    s.type(u"x");  // digits only
    EXPECT_EQ(text(field), u"12");
    kestrel::settings().collectFromTabs();
    EXPECT_EQ(kestrel::settings().autoBootSeconds, 12);
    // A tap on the spinner's upper arrow.
    RECT arrows;
    ::GetClientRect(spinner, &arrows);
    // The point lies at the horizontal middle and a quarter of the way down, which is inside the
    // upper arrow.
    const LPARAM up = MAKELPARAM(arrows.right / 2, arrows.bottom / 4);
    ::PostMessageW(spinner, WM_LBUTTONDOWN, MK_LBUTTON, up);
    ::PostMessageW(spinner, WM_LBUTTONUP, 0, up);
    // Posted messages are only handled once the queue is pumped. The up arrow adds one to 12,
    // giving 13.
    s.pump();
    EXPECT_EQ(text(field), u"13");
    kestrel::settings().collectFromTabs();
    EXPECT_EQ(kestrel::settings().autoBootSeconds, 13);
    s.click(s.cancel());
  });
}

TEST(OptionPageTest, FlagsAndExtraOptionsRoundTrip) {
  WindowSession s("Compaq iPAQ H3600", [](Settings& c) {
    c.reverseVideo = 1;
    c.pauseBeforeBoot = 0;
    c.loadDebugInfo = 1;
    c.safetyMessage = 0;
    // A tab character in the extra options survives the round trip to the page.
    kestrel::setText(c.extraOptions, u"-v\tconsole=fb");
  });
  s.run([](WindowSession& s) {
    HWND page = s.page(ui::OptionPage);
    EXPECT_TRUE(checked(page, ui::option_ids::ReverseVideo));
    EXPECT_FALSE(checked(page, ui::option_ids::PauseBeforeBoot));
    EXPECT_TRUE(checked(page, ui::option_ids::LoadDebugInfo));
    EXPECT_FALSE(checked(page, ui::option_ids::SafetyMessage));
    EXPECT_EQ(text(page, ui::option_ids::ExtraOptions), u"-v\tconsole=fb");

    showPage(s, ui::OptionPage);
    // Each tap flips its box, so every flag collects as the opposite of what was loaded.
    for (int id : {ui::option_ids::ReverseVideo, ui::option_ids::PauseBeforeBoot, ui::option_ids::LoadDebugInfo,
                   ui::option_ids::SafetyMessage}) {
      tap(s, ui::OptionPage, id);
    }
    setText(page, ui::option_ids::ExtraOptions, repeated(u'x', 300));
    kestrel::settings().collectFromTabs();
    const Settings& config = kestrel::settings();
    EXPECT_EQ(config.reverseVideo, 0u);
    EXPECT_EQ(config.pauseBeforeBoot, 1u);
    EXPECT_EQ(config.loadDebugInfo, 0u);
    EXPECT_EQ(config.safetyMessage, 1u);
    // The extra options are cut to 255 characters, whereas the directory and kernel name keep 259.
    EXPECT_EQ(std::u16string(kestrel::textOf(config.extraOptions)), repeated(u'x', 255));
    s.click(s.cancel());
  });
}

// ---------------------------------------------------------------------------------------
// Console page

TEST(ConsolePageTest, PaneFillsThePageBelowThePanel) {
  for (int dpi : {96, 120}) {
    SCOPED_TRACE(dpi);
    WindowSession s("Compaq iPAQ H3600");
    s.handheld().reconfigure("display = 640x480x16\ndpi = " + std::to_string(dpi) + "\n");
    s.run([&](WindowSession& s) {
      auto* tab = static_cast<ui::ConsoleTab*>(s.window().page(ui::ConsolePage));
      HWND pane = ::GetDlgItem(s.page(ui::ConsolePage), ui::console_ids::Pane);
      EXPECT_EQ(pane, tab->pane());
      const RECT& display = tab->display();
      // The display size is converted to 96-dpi units, and the pane's expected size is then scaled
      // back by dpi / 96.
      const int width = (display.right - display.left) * 96 / dpi;
      const int height = (display.bottom - display.top) * 96 / dpi;
      RECT r = placeOf(pane);
      // The pane starts at (5, 60) in 96-dpi units, so at 120 dpi it starts at (6, 75).
      EXPECT_EQ(r.left, 5 * dpi / 96);
      EXPECT_EQ(r.top, 60 * dpi / 96);
      EXPECT_EQ(r.right - r.left, (width - 10) * dpi / 96);
      EXPECT_EQ(r.bottom - r.top, (height - 60) * dpi / 96);
      // Inside the page and clear of the panel above it.
      EXPECT_LE(r.bottom, display.bottom - display.top);
      // The file name field is part of the panel above, and its bottom edge must not reach below
      // the pane's top.
      EXPECT_LE(placeOf(::GetDlgItem(s.page(ui::ConsolePage), ui::console_ids::FileName)).bottom, r.top);
      // The file name field starts disabled, showing the default name.
      EXPECT_EQ(text(s.page(ui::ConsolePage), ui::console_ids::FileName), u"bootlog.txt");
      EXPECT_FALSE(enabled(s.page(ui::ConsolePage), ui::console_ids::FileName));
      s.click(s.cancel());
    });
  }
}

TEST(ConsolePageTest, ConsoleTextShowsInThePaneAndOldLinesMakeRoom) {
  WindowSession s;
  s.run([](WindowSession& s) {
    HWND pane = static_cast<ui::ConsoleTab*>(s.window().page(ui::ConsolePage))->pane();
    kestrel::Console* console = kestrel::currentConsole();
    console->print(u"BOOT ");
    console->print(u"START\n");
    // The print takes a printf-style format. Here %s takes a UTF-16 string.
    console->print(u"%s %d\n", u"step", 3);
    // Each "\n" reaches the pane as "\r\n", and two prints with no newline between them join on
    // one line.
    EXPECT_EQ(text(pane), u"BOOT START\r\nstep 3\r\n");
    EXPECT_EQ(::SendMessageW(pane, EM_GETLINECOUNT, 0, 0), 3);
    DWORD from = 0, to = 0;
    ::SendMessageW(pane, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    // "BOOT START\r\n" is 12 units and "step 3\r\n" is 8, so the caret sits at 20, the end of the
    // text.
    EXPECT_EQ(from, 20u);  // the caret at the end
    EXPECT_EQ(to, 20u);

    // At the pane's limit the oldest lines go, whole, and the newest text shows.
    ::SendMessageW(pane, EM_SETLIMITTEXT, 40, 0);
    for (int k = 0; k < 10; ++k) console->print(u"line %d\n", k);
    const std::u16string shown = text(pane);
    EXPECT_LE(shown.size(), 40u);
    EXPECT_EQ(shown.rfind(u"line ", 0), 0u) << std::string(shown.begin(), shown.end());
    EXPECT_EQ(shown.substr(shown.size() - 8), u"line 9\r\n");
    EXPECT_EQ(shown, u"line 5\r\nline 6\r\nline 7\r\nline 8\r\nline 9\r\n");
    s.click(s.cancel());
  });
}

// Every line shows whole: a long one wraps in the pane, which no key types into; the debug
// boxes, which have no text, show the focus.
TEST(ConsolePageTest, LongLinesWrapThePaneIsReadOnlyAndTheBoxesShowTheFocus) {
  WindowSession s;
  s.run([](WindowSession& s) {
    showPage(s, ui::ConsolePage);
    HWND page = s.page(ui::ConsolePage);
    HWND pane = static_cast<ui::ConsoleTab*>(s.window().page(ui::ConsolePage))->pane();
    const LONG style = ::GetWindowLongW(pane, GWL_STYLE);
    // Neither automatic horizontal scrolling nor a horizontal scroll bar is set, so long lines
    // wrap.
    EXPECT_EQ(style & (ES_AUTOHSCROLL | WS_HSCROLL), 0);
    EXPECT_NE(style & ES_READONLY, 0);
    const std::u16string line =
        u"can't open \"\\Storage Card\\corvid.gz\": the platform is PXA-2x0, but the processor is SA-11x0.\n";
    kestrel::currentConsole()->print(line.c_str());
    // The long line wraps onto at least two lines, and the text's final "\r\n" adds an empty last
    // line.
    EXPECT_GE(::SendMessageW(pane, EM_GETLINECOUNT, 0, 0), 3);  // the line's parts and the empty last line
    EXPECT_EQ(::SendMessageW(pane, EM_LINEINDEX, 1, 0) > 0, true);
    ::SetFocus(pane);
    s.type(u"typed");
    s.key(VK_RETURN);
    std::u16string shown = text(pane);
    // The carriage returns are removed so the pane can be compared with the text as printed.
    // Typing and Return have left it unchanged.
    shown.erase(std::remove(shown.begin(), shown.end(), u'\r'), shown.end());
    EXPECT_EQ(shown, line);

    // The picture of a box with the focus differs from the same box without it.
    HWND box = ::GetDlgItem(page, 303);
    auto picture = [&] {
      ::UpdateWindow(box);
      RECT r;
      ::GetClientRect(box, &r);
      HDC dc = ::GetDC(box);
      std::vector<COLORREF> pixels;
      for (int y = 0; y < r.bottom; ++y) {
        for (int x = 0; x < r.right; ++x) pixels.push_back(::GetPixel(dc, x, y));
      }
      ::ReleaseDC(box, dc);
      return pixels;
    };
    ::SetFocus(s.boot());
    s.pump();
    const std::vector<COLORREF> without = picture();
    ::SetFocus(box);
    s.pump();
    const std::vector<COLORREF> with = picture();
    // The focused picture must differ from the unfocused one. Moving the focus away again must
    // restore the first picture exactly.
    EXPECT_NE(with, without);
    ::SetFocus(s.boot());
    s.pump();
    EXPECT_EQ(picture(), without);
    s.click(s.cancel());
  });
}

TEST(ConsolePageTest, SaveToFileWritesTheLowSevenBitsToBootlogTxt) {
  WindowSession s;
  // The older log is longer than the new text. If the file were only overwritten in place, its
  // tail would survive, and the exact comparison after the first print rules that out.
  s.handheld().writeFile(u"\\Storage Card\\bootlog.txt", std::string("an older log, longer than the new one\n"));
  s.run([](WindowSession& s) {
    HWND page = s.page(ui::ConsolePage);
    auto* tab = static_cast<ui::ConsoleTab*>(s.window().page(ui::ConsolePage));
    showPage(s, ui::ConsolePage);
    tap(s, ui::ConsolePage, ui::console_ids::SaveToFile);
    EXPECT_TRUE(tab->saving());
    EXPECT_TRUE(enabled(page, ui::console_ids::FileName));
    // Nothing is created before the first print.
    EXPECT_EQ(s.handheld().readFile(u"\\Storage Card\\bootlog.txt").substr(0, 8), "an older");

    kestrel::Console* console = kestrel::currentConsole();
    console->print(u"abc\n");
    EXPECT_EQ(s.handheld().readFile(u"\\Storage Card\\bootlog.txt"), "abc\n");
    // While saving, the printed text goes to the file. The pane shows only a line naming the file.
    EXPECT_EQ(text(tab->pane()), u"log file is \\Storage Card\\bootlog.txt\r\n");
    console->print(u"caf\u00e9 \u30ab\n");  // é is 0xE9, カ is 0x30AB
    // Each code unit keeps its low seven bits: 0xE9 & 0x7F = 0x69 ('i') and 0x30AB & 0x7F = 0x2B
    // ('+').
    EXPECT_EQ(s.handheld().readFile(u"\\Storage Card\\bootlog.txt"), std::string("abc\ncafi +\n"));

    // Off: the pane again. On with another name: the same file, appended to.
    tap(s, ui::ConsolePage, ui::console_ids::SaveToFile);
    EXPECT_FALSE(enabled(page, ui::console_ids::FileName));
    console->print(u"to the pane\n");
    tap(s, ui::ConsolePage, ui::console_ids::SaveToFile);
    // The name is changed after the box is ticked again. Printing still appends to bootlog.txt,
    // and other.txt is never created.
    setText(page, ui::console_ids::FileName, u"other.txt");
    console->print(u"more\n");
    EXPECT_EQ(s.handheld().readFile(u"\\Storage Card\\bootlog.txt"), std::string("abc\ncafi +\nmore\n"));
    EXPECT_FALSE(s.handheld().exists(u"\\Storage Card\\other.txt"));
    // The text printed while saving was off went to the pane, below the earlier notice.
    EXPECT_EQ(text(tab->pane()), u"log file is \\Storage Card\\bootlog.txt\r\nto the pane\r\n");
    s.click(s.cancel());
  });
}

TEST(ConsolePageTest, SavingFailsOverToThePane) {
  struct Case {
    const char* what;
    std::vector<std::string> cards;
    std::u16string name;   // the file name typed
    std::u16string first;  // the pane's first line
  };
  const Case cases[] = {
      {"no storage card", {}, u"bootlog.txt", u"couldn't find temporary directory.\r\n"},
      {"a name that cannot be created", {"Storage Card"}, u"no\\such\\folder.txt", u"BOOT START\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kestrel_testing::HandheldOptions options;
    // An empty cards list gives a handheld with no storage card at all.
    options.cards = c.cards;
    WindowSession s(options);
    s.run([&](WindowSession& s) {
      HWND page = s.page(ui::ConsolePage);
      auto* tab = static_cast<ui::ConsoleTab*>(s.window().page(ui::ConsolePage));
      showPage(s, ui::ConsolePage);
      tap(s, ui::ConsolePage, ui::console_ids::SaveToFile);
      setText(page, ui::console_ids::FileName, c.name);
      // The boot fails, and saving is switched off. The box is unticked and the name field
      // disabled, and the boot's text goes to the pane.
      s.click(s.boot());
      ASSERT_FALSE(s.boxes.empty());
      EXPECT_EQ(s.boxes.back().caption, u"BOOT FAILED");
      EXPECT_FALSE(tab->saving());
      EXPECT_FALSE(checked(page, ui::console_ids::SaveToFile));
      EXPECT_FALSE(enabled(page, ui::console_ids::FileName));
      // The boot's text continues in the pane.
      const std::u16string shown = text(tab->pane());
      // rfind with a starting position of 0 is a prefix test.
      EXPECT_EQ(shown.rfind(c.first, 0), 0u) << std::string(shown.begin(), shown.end());
      // A fresh handheld's record names no platform: the boot says which it took.
      EXPECT_NE(shown.find(u"BOOT START\r\nkestrel.cnf names no platform; taking the handheld's own, Compaq iPAQ "
                           u"H3600 (OEM information \"Compaq iPAQ H3600\").\r\n[progress] 0\r\n"),
                std::u16string::npos);
      s.click(s.cancel());
    });
  }
}

TEST(ConsolePageTest, DebugBoxesMakeTheMaskAndTheButtonsCallTheHooks) {
  WindowSession s;
  s.run([](WindowSession& s) {
    showPage(s, ui::ConsolePage);
    Settings& config = kestrel::settings();
    // Debug box 300 + n toggles bit n of the mask. 303 gives 0x08. Adding 307 (0x80) and 300
    // (0x01) makes 0x89, and tapping 303 again clears its bit, leaving 0x81.
    tap(s, ui::ConsolePage, 303);
    EXPECT_EQ(config.debugMask, 0x08u);
    tap(s, ui::ConsolePage, 307);
    tap(s, ui::ConsolePage, 300);
    EXPECT_EQ(config.debugMask, 0x89u);
    tap(s, ui::ConsolePage, 303);
    EXPECT_EQ(config.debugMask, 0x81u);

    // Without hooks the buttons do nothing; with one, "c" calls it with its argument and the mask.
    for (int id = ui::console_ids::FirstHook; id <= ui::console_ids::LastHook; ++id) tap(s, ui::ConsolePage, id);
    // It is static so that the capture-free lambda below can reach it, and it is cleared because
    // it outlives the run.
    static std::vector<std::pair<std::uint32_t, std::uint8_t>> calls;
    calls.clear();
    config.debugHooks[2] = {[](std::uint32_t argument, std::uint8_t mask) { calls.emplace_back(argument, mask); },
                            0xC0FFEE};
    tap(s, ui::ConsolePage, 311);
    tap(s, ui::ConsolePage, 312);
    // Of the two taps, only one reaches hook 2. It passes the hook's stored argument and the
    // current mask, 0x81.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 0xC0FFEEu);
    EXPECT_EQ(calls[0].second, 0x81);
    // The hook slot is emptied before the run ends, so the test's lambda is not left set in the
    // settings.
    config.debugHooks[2] = {};
    s.click(s.cancel());
  });
}

}  // namespace
