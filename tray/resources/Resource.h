// The tray application's resource and command numbers, shared by its resource script and its code.
#pragma once

#define IDD_TRAY_ABOUT 100
#define IDR_FRAME 128
#define IDR_TRAY 201
#define IDI_CLONING 203
#define IDI_DISABLED 205
#define IDI_WAITING 206
#define IDI_NOT_INSTALLED 207
#define IDI_NOT_RUNNING 208
#define ID_TRAY_ENABLE 32778
#define ID_TRAY_DISABLE 32780
#define ID_TRAY_CHECK_UPDATES 32782
#define ID_TRAY_ABOUT 57664
#define ID_TRAY_EXIT 57665
#define IDC_STATIC -1
