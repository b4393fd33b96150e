// The Option page: how a boot runs rather than what is booted: the auto-boot delay (a
// seconds field with its spinner), reverse video, the last question before the jump, debug
// information, the safety messages and extra kernel options.
#pragma once
#include <windows.h>

#include "boot/front_end.h"
#include "resources/control_ids.h"
#include "ui/tab_window.h"

namespace kestrel::ui {

// The controls of the dialog WOPTION and the spinner the page makes (resources/control_ids.h).
namespace option_ids {
constexpr int AutoBoot = IDC_OPTION_AUTO_BOOT, ReverseVideo = IDC_OPTION_REVERSE_VIDEO;
constexpr int PauseBeforeBoot = IDC_OPTION_PAUSE_BEFORE_BOOT, LoadDebugInfo = IDC_OPTION_LOAD_DEBUG_INFO;
constexpr int SafetyMessage = IDC_OPTION_SAFETY_MESSAGE, ExtraOptions = IDC_OPTION_EXTRA_OPTIONS;
constexpr int Seconds = IDC_OPTION_SECONDS, Spinner = IDC_OPTION_SPINNER;
}  // namespace option_ids

// The spinner's range and the value it starts at, which the seconds field shows while auto
// boot is off.
constexpr int SpinnerLowest = 1, SpinnerHighest = 60, SpinnerStart = 30;
// The seconds are read from the first 31 characters of their field, the extra options keep
// 255 characters.
constexpr int SecondsFieldUnits = 32;
constexpr int ExtraOptionsUnits = 256;

class OptionTab final : public TabPage, public SettingsPage {
 public:
  OptionTab(Application& application, TabWindow& tabs);
  void onInit(HWND dialog) override;
  void onCommand(int id, int notification) override;
  void saveToSettings() override;

  HWND spinner() const { return spinner_; }

 private:
  HWND secondsField_ = nullptr;
  HWND spinner_ = nullptr;
};

}  // namespace kestrel::ui
