/*
 * Runs the real main window program inside the test process, on a temporary handheld that has no
 * COM1 and carries the probe kernel on its card. WindowSession may write a kestrel.cnf, and it
 * hooks message boxes so each one is recorded and answered. run() hands TestProgram to runProgram,
 * whose message loop first calls the test's steps; the steps drive the window through pump() and
 * posted input. TestProgram logs each start-up and tear-down step in calls. Once the window
 * exists, it puts the session in front of the Console tab, so every console text passes through
 * WindowSession::print.
 */
#include "tests/ui/window_fixture.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <chrono>

#include "boot/platform_table.h"
#include "boot/settings.h"
#include "platform/handheld/processor.h"
#include "platform/message_box.h"
#include "tests/kernel/probe_paths.h"
#include "tests/support/host_files.h"

namespace kestrel_testing {

using kestrel::Settings;

namespace {

HandheldOptions optionsFor(const std::string& platform) {
  HandheldOptions options;
  options.platform = platform;
  return options;
}

// No test's window talks on the handheld's serial port.
HandheldOptions withoutCom1(HandheldOptions options) {
  // The line is prepended, so any lines the test's own extraIni brings follow it.
  options.extraIni = "com1 = none\n" + options.extraIni;
  return options;
}

}  // namespace

int TestProgram::messageLoop() {
  calls.push_back("messageLoop");
  // The steps run inside the loop, after the window is created; their pumping may already record
  // the quit value.
  if (session_.steps_) session_.steps_(session_);
  // A quit seen by the steps is the result, and the base loop is not entered.
  if (session_.quit) return *session_.quit;
  // The loop runs on until the quit message. One is due now with a value of its own, so that
  // steps that did not end the program (a failed assertion, say) cannot leave it waiting; a
  // quit message the queued messages still post replaces its value.
  ::PostQuitMessage(StepsLeftItRunning);
  return WindowProgram::messageLoop();
}

bool TestProgram::createApplication() {
  calls.push_back("createApplication");
  return WindowProgram::createApplication();
}
bool TestProgram::createMainWindowObject() {
  calls.push_back("createMainWindowObject");
  return WindowProgram::createMainWindowObject();
}
bool TestProgram::registerWindowClass() {
  calls.push_back("registerWindowClass");
  return WindowProgram::registerWindowClass();
}
bool TestProgram::createWindow() {
  calls.push_back("createWindow");
  bool made = WindowProgram::createWindow();
  // The session sees every console text on its way to the Console tab.
  if (made) {
    // The previous Console tab is kept as pane_, and print forwards to it.
    session_.pane_ = kestrel::settings().consoleTab;
    kestrel::settings().consoleTab = &session_;
  }
  return made;
}
void TestProgram::destroyMainWindowObject() {
  calls.push_back("destroyMainWindowObject");
  if (beforeDestroyMainWindow) beforeDestroyMainWindow();
  // The pointer is cleared only if the settings still name this session, so they no longer point
  // at it once the main window object goes.
  if (kestrel::settings().consoleTab == &session_) kestrel::settings().consoleTab = nullptr;
  session_.pane_ = nullptr;
  WindowProgram::destroyMainWindowObject();
}
void TestProgram::destroyApplication() {
  calls.push_back("destroyApplication");
  if (beforeDestroyApplication) beforeDestroyApplication();
  WindowProgram::destroyApplication();
}

WindowSession::WindowSession(const std::string& platform, std::function<void(Settings&)> configure)
    : WindowSession(optionsFor(platform), std::move(configure)) {}

WindowSession::WindowSession(HandheldOptions options, std::function<void(Settings&)> configure)
    : handheld_(withoutCom1(options)), program_(*this) {
  // The processor family picks which probe kernel is written.
  bool sa = handheld_.machine().config().profile.family == handheld::Family::SA11x0;
  // In the card's folder, which is a plain folder on a handheld without cards.
  handheld_.writeFile(u"\\Storage Card\\corvid",
                      readBytes(sa ? kestrel::testing::probeKernelSa11x0 : kestrel::testing::probeKernelPxa2x0));
  // Without configure no settings are saved, so the card has no kestrel.cnf.
  if (configure) {
    Settings& s = kestrel::settings();
    kestrel::setText(s.kernelDirectory, u"\\Storage Card\\");
    s.kernelDirectorySet = 1;
    kestrel::setText(s.kernelFile, u"corvid");
    s.kernelFileSet = 1;
    const std::string& platform = options.platform;
    // platformName ends the table with null. Each byte of the test's name is widened to one unit
    // for the comparison, and a name matching no entry leaves the default platform.
    for (int i = 0; kestrel::platformName(i); ++i) {
      if (std::u16string(kestrel::platformName(i)) == std::u16string(platform.begin(), platform.end())) {
        kestrel::selectPlatform(i, s.platform);
      }
    }
    // No questions unless the test asks for them.
    s.safetyMessage = 0;
    s.pauseBeforeBoot = 0;
    configure(s);
    // The settings are written to the card and then released.
    EXPECT_TRUE(s.saveFile());
    kestrel::releaseSettings();
  }
  // A jump that works writes nothing and returns, so the boot ends in its last box.
  handheld::processor().jump = {};
  ce::setMessageBoxHook([this](ce::HWND owner, const ce::WCHAR* text, const ce::WCHAR* caption, ce::UINT type) {
    Box box{text ? text : u"", caption ? caption : u"", type, 0};
    // Progress stays 0 with no main window and is -1 when the window has no progress bar.
    if (auto* w = program_.mainWindow()) box.progress = w->progressBar() ? w->progressBar()->position() : -1;
    boxes.push_back(box);
    // Without an answer function, every box gets Yes.
    return answer ? answer(box) : ce::IdYes;
  });
}

WindowSession::~WindowSession() { ce::setMessageBoxHook(nullptr); }

int WindowSession::run(std::function<void(WindowSession&)> steps) {
  steps_ = std::move(steps);
  // A second run on the same session starts without the previous quit value.
  quit.reset();
  return kestrel::runProgram(program_);
}

bool WindowSession::pump() {
  MSG message;
  // Pumping stops at the first WM_QUIT, and once quit is set, later pumps handle nothing.
  while (!quit && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit = static_cast<int>(message.wParam);
      break;
    }
    program_.processMessage(message);
  }
  return quit.has_value();
}

bool WindowSession::pumpUntil(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    pump();
    if (done()) return true;
    // done is checked before quit and the deadline, so a condition met by the last pump still
    // counts; otherwise the thread waits up to 20 ms for input.
    if (quit || std::chrono::steady_clock::now() > end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

void WindowSession::key(WPARAM virtualKey, bool shift, bool control) {
  BYTE state[256];
  ::GetKeyboardState(state);
  // 0x80 is the high bit that marks a key as down in the keyboard state; lParam 1 is a repeat
  // count of one.
  state[VK_SHIFT] = shift ? 0x80 : 0;
  state[VK_CONTROL] = control ? 0x80 : 0;
  ::SetKeyboardState(state);
  ::PostMessageW(::GetFocus(), WM_KEYDOWN, virtualKey, 1);
  pump();
  // Both modifiers are released after the key is handled, so later keys do not see them.
  state[VK_SHIFT] = 0;
  state[VK_CONTROL] = 0;
  ::SetKeyboardState(state);
}

void WindowSession::type(const std::u16string& text) {
  for (char16_t c : text) ::PostMessageW(::GetFocus(), WM_CHAR, c, 1);
  pump();
}

void WindowSession::clickTab(int index) {
  RECT item;
  ::SendMessageW(tabs(), TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item));
  // The tap lands at the centre of the tab's rectangle: left 10, right 70, top 0, bottom 20 gives
  // (40, 10).
  LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
  ::PostMessageW(tabs(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::PostMessageW(tabs(), WM_LBUTTONUP, 0, at);
  pump();
}

void WindowSession::click(HWND button) {
  ::PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  ::PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  pump();
}

kestrel::ui::MainWindow& WindowSession::window() const { return *program_.mainWindow(); }

HWND WindowSession::focus() const {
  HWND f = ::GetFocus();
  if (!f) return nullptr;
  // A combo box's edit field stands for the combo box.
  HWND parent = ::GetParent(f);
  wchar_t name[32] = {};
  if (parent) ::GetClassNameW(parent, name, 32);
  // 32 units hold "ComboBox"; a focused window without a parent gives an empty name and is
  // returned itself.
  return std::wstring(name) == L"ComboBox" ? parent : f;
}

void WindowSession::print(const char16_t* text, bool paneOnly) {
  // Text is kept even when there is no Console tab to pass it on to.
  consoleText += text;
  if (pane_) pane_->print(text, paneOnly);
}

std::string configFile(WindowSession& session) { return session.handheld().readFile(u"\\Storage Card\\kestrel.cnf"); }

}  // namespace kestrel_testing
