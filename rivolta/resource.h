// Resource identifiers of Rivolta. The templates, the icon and the strings live in the
// two language resource libraries (res/en, res/ja), which both use these numbers.
#pragma once

// Dialog templates: the menu and one per form.
#define IDD_RIVOLTA_MENU        102
#define IDD_RIVOLTA_FORM01      103
#define IDD_RIVOLTA_FORM02      104
#define IDD_RIVOLTA_FORM03      105
#define IDD_RIVOLTA_FORM04      106
#define IDD_RIVOLTA_FORM05      107
#define IDD_RIVOLTA_FORM06      108
#define IDD_RIVOLTA_FORM07      109
#define IDD_RIVOLTA_FORM08      110

// The program's icon.
#define IDI_RIVOLTA             1114

// Strings.
#define IDS_KSVINIT_NG          1115   // the imager could not be started
#define IDS_KSVCONNECT_NG       1123   // the imager does not answer
#define IDS_MENU_FORM08         1124   // caption of menu button 3 on a variant device

// Menu (template 102).
#define IDC_MENU_TITLE          1001
#define IDC_MENU_NUMBER1        1002   // the digit badges beside the six menu buttons
#define IDC_MENU_NUMBER2        1003
#define IDC_MENU_NUMBER3        1004
#define IDC_MENU_NUMBER4        1005
#define IDC_MENU_NUMBER5        1006
#define IDC_MENU_NUMBER6        1007
#define IDC_MENU_RED            1008
#define IDC_MENU_BLUE           1009
#define IDC_MENU_GREEN          1010
#define IDC_MENU_YELLOW         1011
#define IDC_MENU_FORM1          1012
#define IDC_MENU_FORM2          1013
#define IDC_MENU_FORM3          1014
#define IDC_MENU_FORM4          1015
#define IDC_MENU_FORM5          1016
#define IDC_MENU_FORM6          1017
#define IDC_MENU_VERSION        1121

// Form01, the trigger reading form (template 103).
#define IDC_F01_TITLE           1018
#define IDC_F01_SYMBOLOGY       1019
#define IDC_F01_LENGTH          1020
#define IDC_F01_LABEL_DATA      1021
#define IDC_F01_LABEL_SYMBOLOGY 1022
#define IDC_F01_LABEL_LENGTH    1023
#define IDC_F01_LABEL_INTERVAL  1024
#define IDC_F01_RED             1025
#define IDC_F01_BLUE            1026
#define IDC_F01_GREEN           1027
#define IDC_F01_YELLOW          1028
#define IDC_F01_DATA            1029
#define IDC_F01_INTERVAL        1030
#define IDC_F01_RADIO_TIMED     1031
#define IDC_F01_RADIO_HELD      1032
