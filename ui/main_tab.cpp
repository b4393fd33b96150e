#include "ui/main_tab.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "boot/platform_table.h"
#include "boot/settings.h"
#include "platform/display.h"
#include "platform/heap.h"
#include "ui/page_controls.h"

namespace kestrel::ui {

using namespace main_ids;

namespace {

// The flags from top to bottom as the page stacks them, 20 units apart, and the settings each
// one stands for.
constexpr FlagBox flags[] = {
    {BootVerbose, &SettingsRecord::bootVerbose}, {SingleUser, &SettingsRecord::singleUser},
    {AskName, &SettingsRecord::askName},         {KernelDebugger, &SettingsRecord::kernelDebugger},
    {SerialConsole, &SettingsRecord::serialConsole},
};

void addString(HWND combo, const char16_t* text) {
  ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(text)));
}

// Posted to the page to show the start of a box's text once the box has finished changing
// it (wParam: the box's id).
constexpr UINT ShowStartMessage = WM_APP + 1;

// An editable box scrolls its text to keep the caret in view, and a box that is filled or
// focused puts the caret after the text: a directory such as "\Storage Card\" then shows
// without its leading backslash. The text stays selected as it was, with the caret at its
// start, so that what shows is where the name begins.
void showStart(HWND combo) {
  HWND edit = ::FindWindowExW(combo, nullptr, L"Edit", nullptr);
  if (!edit) return;
  const LRESULT length = ::GetWindowTextLengthW(edit);
  DWORD from = 0, to = 0;
  ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  // The caret goes to the selection's second end. A box without the focus shows no
  // selection (the box would draw one that typing does not replace).
  const bool all = ::GetFocus() == edit && from == 0 && static_cast<LRESULT>(to) == length;
  ::SendMessageW(edit, EM_SETSEL, all ? static_cast<WPARAM>(length) : 0, 0);
  ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
}

// An open list starts at its box's left edge; one as wide as the longest platform name runs
// past the right edge of a narrow screen, where its scroll bar and the names' ends would be
// lost. It is moved left until it ends at the screen's edge (the window is the screen).
void keepListOnScreen(HWND combo) {
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (!::GetComboBoxInfo(combo, &info) || !info.hwndList || !::IsWindowVisible(info.hwndList)) return;
  HWND screen = ::GetAncestor(combo, GA_ROOT);
  RECT area, list;
  ::GetClientRect(screen, &area);
  ::MapWindowPoints(screen, HWND_DESKTOP, reinterpret_cast<POINT*>(&area), 2);
  ::GetWindowRect(info.hwndList, &list);
  if (list.right <= area.right) return;
  const int left = std::max<int>(area.left, list.left - (list.right - area.right));
  ::SetWindowPos(info.hwndList, nullptr, left, list.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

MainTab::MainTab(Application& application, TabWindow& tabs) : TabPage(application, tabs, MainPage, L"WMain") {}

MainTab::~MainTab() {
  if (order_) ce::LocalFree(order_);
}

void MainTab::onInit(HWND dialog) {
  window_ = dialog;
  TabPage::onInit(dialog);
  Settings& config = settings();

  fillDirectories();
  fillPlatforms();
  setControlText(dialog, KernelFile, config.kernelFileSet ? textOf(config.kernelFile) : u"corvid.gz");

  // A number outside the six devices (a damaged file) checks none.
  if (rootDeviceName(config.rootDevice)) {
    setChecked(dialog, FirstRoot + config.rootDevice, true);
  }
  imageField_ = ::GetDlgItem(dialog, FsImage);
  setControlText(dialog, FsImage, textOf(config.fsImagePath));
  ::EnableWindow(imageField_, config.rootDevice == static_cast<std::int32_t>(RootDevice::Md));

  keepRootTabStop();

  placeFlags();
  fitPlatformBox();
  showFlags(dialog, flags, config);
  fillSpeeds(config.serialSpeed);
  showStart(::GetDlgItem(dialog, Directory));
  showStart(::GetDlgItem(dialog, Platform));
}

BOOL MainTab::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == ShowStartMessage) {
    HWND combo = ::GetDlgItem(window, static_cast<int>(wParam));
    showStart(combo);
    keepListOnScreen(combo);
    return TRUE;
  }
  return TabPage::handleMessage(window, message, wParam, lParam);
}

void MainTab::keepRootTabStop() {
  // The six devices are one group and one tab stop, on the device that is checked (the first
  // when none is); the arrows move within the group.
  int stop = FirstRoot;
  for (int id = FirstRoot; id <= LastRoot; ++id) {
    if (isChecked(window_, id)) stop = id;
  }
  for (int id = FirstRoot; id <= LastRoot; ++id) {
    HWND radio = ::GetDlgItem(window_, id);
    if (!radio) continue;
    const LONG style = ::GetWindowLongW(radio, GWL_STYLE);
    ::SetWindowLongW(radio, GWL_STYLE, id == stop ? style | WS_TABSTOP : style & ~WS_TABSTOP);
  }
}

void MainTab::fitPlatformBox() {
  HWND combo = ::GetDlgItem(window_, Platform);
  if (!combo || platformCount_ == 0) return;
  // The longest name in the box's own font.
  HDC dc = ::GetDC(combo);
  HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(combo, WM_GETFONT, 0, 0)));
  int longest = 0;
  for (int i = 0; i < platformCount_; ++i) {
    const char16_t* name = platformName(i);
    SIZE size{};
    if (name && ::GetTextExtentPoint32W(dc, wide(name), static_cast<int>(std::u16string_view(name).size()), &size)) {
      longest = std::max<int>(longest, size.cx);
    }
  }
  ::SelectObject(dc, previous);
  ::ReleaseDC(combo, dc);

  // Beside the name: the edges, a little space and the drop button (the list: its scroll bar).
  const int frame = 4 * ::GetSystemMetrics(SM_CXEDGE) + horizontalPixels(4);
  const int needed = longest + frame + ::GetSystemMetrics(SM_CXVSCROLL);

  RECT box;
  ::GetWindowRect(combo, &box);
  ::MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&box), 2);
  RECT dropped{};
  ::SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  // The room the screen leaves: up to the flags' column where they stand beside the upper
  // controls, else up to the page's right edge, 5 units in each case.
  const POINT origin = mainFlagColumn(screenCaps(ce::HorzRes), screenCaps(ce::VertRes));
  const int right = origin.x > 5 ? horizontalPixels(origin.x - 5)
                                 : (display_.right - display_.left) - horizontalPixels(5);
  const int width = std::min(needed, right - static_cast<int>(box.left));
  if (width > box.right - box.left) {
    ::SetWindowPos(combo, nullptr, 0, 0, width, dropped.bottom - dropped.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The list shows every name whole, also where the box cannot be that wide (moved left to
  // stay on the screen when it opens), but is never wider than the screen.
  ::SendMessageW(combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(std::min(needed, screenCaps(ce::HorzRes))), 0);
}

void MainTab::fillDirectories() {
  HWND combo = ::GetDlgItem(window_, Directory);
  const Settings& config = settings();
  for (int i = 0;; ++i) {
    std::optional<std::u16string> choice = config.kernelDirectoryChoice(i);
    if (!choice) break;
    addString(combo, choice->c_str());
  }
  ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(config.initialDirectoryChoice()), 0);
}

void MainTab::fillPlatforms() {
  HWND combo = ::GetDlgItem(window_, Platform);
  int n = 0;
  while (platformName(n)) ++n;
  platformCount_ = n;
  const int current = platformIndex();

  order_ = ce::heapNewArray<PlatformOrderEntry>(static_cast<std::size_t>(n));
  if (!order_) {
    for (int i = 0; i < n; ++i) addString(combo, platformName(i));
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(current), 0);
    return;
  }
  for (int i = 0; i < n; ++i) order_[i] = {i, platformName(i)};
  // Code unit by code unit, as the names are stored; the list box must not sort them again.
  std::stable_sort(order_, order_ + n, [](const PlatformOrderEntry& a, const PlatformOrderEntry& b) {
    return std::u16string_view(a.name) < std::u16string_view(b.name);
  });
  int selected = 0;
  for (int k = 0; k < n; ++k) {
    addString(combo, order_[k].name);
    if (order_[k].index == current) selected = k;
  }
  ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void MainTab::placeFlags() {
  POINT origin = mainFlagColumn(screenCaps(ce::HorzRes), screenCaps(ce::VertRes));
  int y = origin.y;
  for (const FlagBox& f : flags) {
    if (HWND control = ::GetDlgItem(window_, f.id)) {
      ::SetWindowPos(control, nullptr, horizontalPixels(origin.x), verticalPixels(y), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    y += 20;
  }
  if (HWND speed = ::GetDlgItem(window_, SerialSpeed)) {
    ::SetWindowPos(speed, nullptr, horizontalPixels(origin.x + 100), verticalPixels(origin.y + 80), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void MainTab::fillSpeeds(std::uint32_t speed) {
  speedList_ = ::GetDlgItem(window_, SerialSpeed);
  int selected = -1;
  int k = 0;
  for (const char16_t* text : SerialSpeeds) {
    addString(speedList_, text);
    if (selected < 0 && static_cast<std::uint32_t>(leadingNumber(text)) == speed) selected = k;
    ++k;
  }
  // A speed the list does not have (typed earlier) shows the first entry.
  if (selected < 0) selected = 0;
  ::SendMessageW(speedList_, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
  ::EnableWindow(speedList_, settings().serialConsole != 0);
}

int MainTab::platformAt(int position) const {
  if (position < 0 || position >= platformCount_) return -1;
  return order_ ? order_[position].index : position;
}

int MainTab::chosenPlatform() const {
  HWND combo = ::GetDlgItem(window_, Platform);
  const std::u16string text = controlText(combo, PathFieldUnits);
  auto nameAt = [&](int position) {
    int platform = platformAt(position);
    const char16_t* name = platform >= 0 ? platformName(platform) : nullptr;
    return name ? std::u16string_view(name) : std::u16string_view();
  };
  int selected = static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0));
  if (platformAt(selected) >= 0 && nameAt(selected) == text) return platformAt(selected);
  for (int k = 0; k < platformCount_; ++k) {
    if (nameAt(k) == text) return platformAt(k);
  }
  return -1;
}

void MainTab::onCommand(int id, int notification) {
  if (id >= FirstRoot && id <= LastRoot) {
    ::EnableWindow(imageField_, isChecked(window_, MdRoot));
    keepRootTabStop();
  } else if (id == Directory || id == Platform) {
    // The box puts its new text in after these notifications: the start is shown after it.
    if (notification == CBN_SELCHANGE || notification == CBN_SETFOCUS || notification == CBN_DROPDOWN ||
        notification == CBN_CLOSEUP) {
      ::PostMessageW(window_, ShowStartMessage, static_cast<WPARAM>(id), 0);
    }
  } else if (id == SerialConsole) {
    ::EnableWindow(speedList_, isChecked(window_, SerialConsole));
  }
}

void MainTab::saveToSettings() {
  if (!window_) return;
  Settings& config = settings();
  setText(config.kernelDirectory, controlText(window_, Directory, PathFieldUnits));
  config.kernelDirectorySet = 1;
  setText(config.kernelFile, controlText(window_, KernelFile, PathFieldUnits));
  config.kernelFileSet = 1;
  // A name typed into the box that is no platform's keeps the platform as it was.
  if (int platform = chosenPlatform(); platform >= 0) selectPlatform(platform);
  for (int id = FirstRoot; id <= LastRoot; ++id) {
    if (isChecked(window_, id)) {
      config.rootDevice = id - FirstRoot;
      break;
    }
  }
  saveFlags(window_, flags, config);
  setText(config.fsImagePath, controlText(window_, FsImage, PathFieldUnits));
  config.serialSpeed = static_cast<std::uint32_t>(leadingNumber(controlText(speedList_, SpeedFieldUnits)));
}

}  // namespace kestrel::ui
