// Resource identifiers of KVRInstaller.
#pragma once

// Dialog templates and the icon.
#define IDD_KVRINSTALLER_DIALOG   102
#define IDR_MAINFRAME             128
#define IDD_DOWNLOAD              129
#define IDD_AUTOCLOSE             130

// String table.
#define IDS_ERR_SOCKETS_INIT      103
#define IDS_CONFIRM_CLOSE         104
#define IDS_APP_CAPTION           105
#define IDS_APP_VERSION           106
#define IDS_ERR_OCTET_RANGE       107
#define IDS_ERR_PORT_RANGE        108
#define IDS_CONFIRM_INSTALL       109
#define IDS_ASK_RETRY             112
#define IDS_RESET_NOTICE          113
#define IDS_ERR_MISSING_INPUT     114
#define IDS_ERR_ALREADY_RUNNING   115
#define IDS_ERR_SAVE_SETTINGS     116
#define IDS_ERR_DEVICE_INFO       117
#define IDS_ERR_NAME_LENGTH       118
#define IDS_ERR_DOWNLOAD_START    119
#define IDS_ERR_MOVE_FILES        120
#define IDS_ERR_SERVER_REPLY      121

// Controls of the main dialog (template 102).
#define IDC_BUTTON_INSTALL        1000
#define IDC_BUTTON_CANCEL         1001
#define IDC_EDIT_NAME             1002
#define IDC_EDIT_ID               1003
#define IDC_EDIT_FRAME            1004
#define IDC_EDIT_PORT             1005
#define IDC_EDIT_IP1              1006
#define IDC_EDIT_IP2              1007
#define IDC_EDIT_IP3              1008
#define IDC_EDIT_IP4              1009
#define IDC_EDIT_DOT1             1010
#define IDC_EDIT_DOT2             1011
#define IDC_EDIT_DOT3             1012

// Controls of the download dialog (template 129); its Cancel button is IDCANCEL.
#define IDC_PROGRESS_DOWNLOAD     1004
#define IDC_STATIC_STATUS         1005

// Controls of the reset notice (template 130).
#define IDC_STATIC_MESSAGE        1006
