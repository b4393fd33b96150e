// The Main page: where the kernel comes from (directory, file name), which handheld this is,
// the kernel's root device (and the file-system image for md), its boot flags and the serial
// console with its speed. Filled from the settings once, copied back at each boot start.
#pragma once
#include <windows.h>

#include <cstdint>

#include "boot/front_end.h"
#include "resources/control_ids.h"
#include "ui/tab_window.h"

namespace kestrel::ui {

// The controls of the dialog WMAIN (their ids are written once, in resources/control_ids.h).
namespace main_ids {
constexpr int Directory = IDC_MAIN_DIRECTORY, Platform = IDC_MAIN_PLATFORM, KernelFile = IDC_MAIN_KERNEL_FILE;
constexpr int RootGroup = IDC_MAIN_ROOT_GROUP, FirstRoot = IDC_MAIN_ROOT_WD, LastRoot = IDC_MAIN_ROOT_LD;
constexpr int MdRoot = IDC_MAIN_ROOT_MD, FsImage = IDC_MAIN_FS_IMAGE;
constexpr int AskName = IDC_MAIN_ASK_NAME, SingleUser = IDC_MAIN_SINGLE_USER, BootVerbose = IDC_MAIN_BOOT_VERBOSE;
constexpr int SerialConsole = IDC_MAIN_SERIAL_CONSOLE, SerialSpeed = IDC_MAIN_SERIAL_SPEED;
constexpr int KernelDebugger = IDC_MAIN_KERNEL_DEBUGGER;
}  // namespace main_ids

// Texts a field of the page keeps: 259 characters, as the record's 260-unit arrays hold them.
constexpr int PathFieldUnits = 260;
// The speed is read from the first 7 characters of its box.
constexpr int SpeedFieldUnits = 8;
// The speed list, in order.
constexpr const char16_t* SerialSpeeds[] = {u"9600", u"19200", u"115200"};

class MainTab final : public TabPage, public SettingsPage {
 public:
  MainTab(Application& application, TabWindow& tabs);
  ~MainTab() override;
  BOOL handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  void onInit(HWND dialog) override;
  void onCommand(int id, int notification) override;
  void saveToSettings() override;

  // The platform (selectable position) shown at a position of the platform list; -1 past
  // its end.
  int platformAt(int position) const;

 private:
  struct PlatformOrderEntry {
    std::int32_t index;
    const char16_t* name;
  };
  void fillDirectories();
  void fillPlatforms();
  void placeFlags();
  // Widens the platform box for its longest name as far as the screen has room, and its list
  // to that name whatever the room.
  void fitPlatformBox();
  // The root device's radio buttons are one tab stop: the checked one.
  void keepRootTabStop();
  void fillSpeeds(std::uint32_t speed);
  // The platform the list's text names: the selected entry when the text is its own, else
  // the entry whose name is exactly the text; -1 when no entry has that name.
  int chosenPlatform() const;

  HWND imageField_ = nullptr;
  HWND speedList_ = nullptr;
  // The platforms sorted by name; null when it could not be allocated (the list then shows
  // the table's order).
  PlatformOrderEntry* order_ = nullptr;
  int platformCount_ = 0;
};

}  // namespace kestrel::ui
