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

// Form02, the multi-read form (template 104).
#define IDC_F02_TITLE           1033
#define IDC_F02_LABEL_COUNT     1034
#define IDC_F02_LABEL_RESULTS   1035
#define IDC_F02_RED             1036
#define IDC_F02_BLUE            1037
#define IDC_F02_GREEN           1038
#define IDC_F02_YELLOW          1039
#define IDC_F02_RESULT1         1040   // 1040 to 1044: codes 1 to 5
#define IDC_F02_RESULT2         1041
#define IDC_F02_RESULT3         1042
#define IDC_F02_RESULT4         1043
#define IDC_F02_RESULT5         1044
#define IDC_F02_COUNT           1045
#define IDC_F02_RADIO_SEQUENTIAL 1046
#define IDC_F02_RADIO_COMBINED  1047
#define IDC_F02_SPIN            1048
#define IDS_F02_COMBINED_VARIANT 1125  // caption of 1047 on a variant device

// Form04, the aiming and reading form (template 106).
#define IDC_F04_TITLE           1058
#define IDC_F04_SYMBOLOGY       1059
#define IDC_F04_LENGTH          1060
#define IDC_F04_LABEL_BLUE      1061
#define IDC_F04_LABEL_GREEN     1062
#define IDC_F04_RED             1063
#define IDC_F04_BLUE            1064
#define IDC_F04_GREEN           1065
#define IDC_F04_YELLOW          1066
#define IDC_F04_RADIO_SINGLE    1067
#define IDC_F04_RADIO_TWO_STEP  1068
#define IDC_F04_RADIO_AIM_ANY   1069   // aimer mode 0
#define IDC_F04_RADIO_AIM_CENTRE 1070  // aimer mode 1
#define IDC_F04_DATA            1071
#define IDS_F04_AIM_ANY_VARIANT 1126   // caption of 1069 on a variant device
#define IDC_F04_LABEL_DATA      1151   // the captions of the three result fields
#define IDC_F04_LABEL_SYMBOLOGY 1152
#define IDC_F04_LABEL_LENGTH    1153

// Form07, the sound and vibration form (template 109).
#define IDC_F07_TITLE           1095
#define IDC_F07_LABEL_VOLUME    1096
#define IDC_F07_LABEL_VIBRATOR  1097
#define IDC_F07_RED             1098
#define IDC_F07_BLUE            1099
#define IDC_F07_GREEN           1100
#define IDC_F07_YELLOW          1101
#define IDC_F07_VOLUME3         1102
#define IDC_F07_VOLUME2         1103
#define IDC_F07_VOLUME1         1104
#define IDC_F07_VIBRATOR_ON     1105   // mute 0
#define IDC_F07_VIBRATOR_OFF    1106   // mute 1
#define IDC_F07_HINT            1157   // what the red key does

// Form08, the scan mode reading form (template 110).
#define IDC_F08_TITLE           1125
#define IDC_F08_SYMBOLOGY       1126
#define IDC_F08_LENGTH          1127
#define IDC_F08_LABEL_MODE      1128
#define IDC_F08_RED             1129
#define IDC_F08_BLUE            1130
#define IDC_F08_GREEN           1131
#define IDC_F08_YELLOW          1132
#define IDC_F08_MODE_STANDARD   1133   // scan mode 256
#define IDC_F08_MODE_GLOSSY     1134   // 258
#define IDC_F08_MODE_SCREEN     1135   // 1
#define IDC_F08_MODE_MOVING     1136   // 2
#define IDC_F08_MODE_FAINT      1137   // 3
#define IDC_F08_DATA            1138
#define IDC_F08_LABEL_DATA      1154   // the captions of the three result fields
#define IDC_F08_LABEL_SYMBOLOGY 1155
#define IDC_F08_LABEL_LENGTH    1156

// Form03, the image capture form (template 105).
#define IDC_F03_TITLE           1049
#define IDC_F03_HINT_CAPTURE    1050
#define IDC_F03_HINT_RESUME     1051
#define IDC_F03_LABEL_FILE      1052
#define IDC_F03_RED             1053
#define IDC_F03_BLUE            1054
#define IDC_F03_GREEN           1055
#define IDC_F03_YELLOW          1056
#define IDC_F03_FILE            1107

// Form05, the symbology selection and reading test form (template 107).
#define IDC_F05_TITLE           1072
#define IDC_F05_TIME            1073
#define IDC_F05_LABEL_COUNT     1074
#define IDC_F05_COUNT           1075
#define IDC_F05_LABEL_UNIT      1076
#define IDC_F05_SYMBOLOGY       1077
#define IDC_F05_LENGTH          1078
#define IDC_F05_LABEL_DATA      1079
#define IDC_F05_LABEL_SYMBOLOGY 1080
#define IDC_F05_LABEL_BLUE      1081
#define IDC_F05_DATA            1082
#define IDC_F05_RED             1083
#define IDC_F05_BLUE            1084
#define IDC_F05_GREEN           1085
#define IDC_F05_YELLOW          1086
#define IDC_F05_LABEL_LENGTH    1109
#define IDS_F05_COUNT_LABEL     1122   // the label above the count
#define IDS_F05_VARIANT_TITLE   1127   // the title on a variant device

// Form06, the selection list (template 108).
#define IDC_F06_TITLE           1087
#define IDC_F06_LABEL_BLUE      1088
#define IDC_F06_LABEL_GREEN     1089
#define IDC_F06_RED             1090
#define IDC_F06_BLUE            1091
#define IDC_F06_GREEN           1092
#define IDC_F06_YELLOW          1093
#define IDC_F06_LIST            1094
#define IDS_F06_NONE_TEXT       1110   // nothing marked: the message
#define IDS_F06_NONE_CAPTION    1111   // and its caption
#define IDS_F06_HEAD_MARK       1112   // the list's headings
#define IDS_F06_HEAD_NAME       1113
