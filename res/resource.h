// Resource ids of the program's resource script (res/kestrel.rc).
// Included by the script and by C++ code; only #define lines may appear here.
#pragma once

// Icon, dialogs and the version block.
#define VS_VERSION_INFO 1
#define IDR_MAINFRAME 128
#define IDD_KESTREL_DIALOG 102
#define IDD_ABOUTBOX 130

// Strings of the About box.
#define IDS_ABOUT_DESCRIPTION 131
#define IDS_ABOUT_LICENSES 132
#define IDS_COMPONENT_LICENSES 1022
#define IDS_LICENSE_DISCLAIMER 1023

// Controls of the main dialog.
#define IDC_START_TEST 1000
#define IDC_STUN_SERVER 1001
#define IDC_STUN_HINT 1002
#define IDC_TURN_SERVER 1003
#define IDC_STATUS_TEXT 1004
#define IDC_TURN_HINT 1005
#define IDC_STATUS_LABEL 1006
#define IDC_STUN_LABEL 1007
#define IDC_TURN_LABEL 1008
#define IDC_TURN_USERNAME 1009
#define IDC_TURN_PASSWORD 1010
#define IDC_USERNAME_LABEL 1011
#define IDC_PASSWORD_LABEL 1012
#define IDC_USERNAME_OPTIONAL 1013
#define IDC_PASSWORD_OPTIONAL 1014
#define IDC_RESULT_LIST 1015
#define IDC_ABOUT 1017
#define IDC_SHOW_LOG 1018
#define IDC_SHOW_PASSWORD 1023

// Controls of the About box (ids shared with the main dialog's are separate names).
#define IDC_ABOUT_VERSION 1018
#define IDC_ABOUT_DESCRIPTION 1019
#define IDC_ABOUT_LINK 1020
#define IDC_ABOUT_LICENSES 1021
#define IDC_ABOUT_LICENSE_LOWER 1022
#define IDC_ABOUT_LICENSE_UPPER 1023
