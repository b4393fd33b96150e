// The ids of the pages' controls: the one place they are written. kestrel.rc places the
// controls with them and the pages (ui/) find the controls by them, so the two cannot drift
// apart. Plain macros, as the resource compiler reads nothing else.
#ifndef KESTREL_RESOURCES_CONTROL_IDS_H
#define KESTREL_RESOURCES_CONTROL_IDS_H

// WMAIN: where the kernel comes from, the platform, the root device and the boot flags.
#define IDC_MAIN_ROOT_GROUP 100
#define IDC_MAIN_ROOT_WD 101
#define IDC_MAIN_ROOT_SD 102
#define IDC_MAIN_ROOT_MD 103
#define IDC_MAIN_ROOT_NFS 104
#define IDC_MAIN_ROOT_DK 105
#define IDC_MAIN_ROOT_LD 106
#define IDC_MAIN_FS_IMAGE 107
#define IDC_MAIN_ASK_NAME 150
#define IDC_MAIN_SINGLE_USER 151
#define IDC_MAIN_BOOT_VERBOSE 152
#define IDC_MAIN_SERIAL_CONSOLE 153
#define IDC_MAIN_SERIAL_SPEED 154
#define IDC_MAIN_KERNEL_DEBUGGER 155
#define IDC_MAIN_DIRECTORY 1001
#define IDC_MAIN_PLATFORM 1002
#define IDC_MAIN_KERNEL_FILE 1003

// WOPTION: how a boot runs. The up-down control is made by the page, not the resource.
#define IDC_OPTION_AUTO_BOOT 200
#define IDC_OPTION_REVERSE_VIDEO 201
#define IDC_OPTION_PAUSE_BEFORE_BOOT 202
#define IDC_OPTION_LOAD_DEBUG_INFO 203
#define IDC_OPTION_SAFETY_MESSAGE 205
#define IDC_OPTION_EXTRA_OPTIONS 206
#define IDC_OPTION_SECONDS 2000
#define IDC_OPTION_SPINNER 2001

// WCONSOLE: the debug mask's boxes (300 + bit), the hook buttons "a" to "d", the log pane and
// the boot log switch with its file name.
#define IDC_CONSOLE_DEBUG_BIT0 300
#define IDC_CONSOLE_DEBUG_BIT1 301
#define IDC_CONSOLE_DEBUG_BIT2 302
#define IDC_CONSOLE_DEBUG_BIT3 303
#define IDC_CONSOLE_DEBUG_BIT4 304
#define IDC_CONSOLE_DEBUG_BIT5 305
#define IDC_CONSOLE_DEBUG_BIT6 306
#define IDC_CONSOLE_DEBUG_BIT7 307
#define IDC_CONSOLE_HOOK_A 310
#define IDC_CONSOLE_HOOK_B 311
#define IDC_CONSOLE_HOOK_C 312
#define IDC_CONSOLE_HOOK_D 313
#define IDC_CONSOLE_PANE 320
#define IDC_CONSOLE_SAVE_TO_FILE 321
#define IDC_CONSOLE_FILE_NAME 322

#endif
