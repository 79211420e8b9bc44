// Layout of Rivolta's dialogs for a 240 x 320 screen, shared by both languages, in
// dialog units of the templates' font (8-point "Tahoma"). The window base library
// scales it to the wider screens; the coloured keys' row is moved to the bottom of the
// screen at run time.
#pragma once

#define LAYOUT_SCREEN          0, 0, 160, 197
#define MENU_TITLE             0, 2, 160, 18
#define MENU_NUMBER1           4, 23, 20, 19
#define MENU_FORM1             28, 23, 128, 19
#define MENU_NUMBER2           4, 46, 20, 18
#define MENU_FORM2             28, 46, 128, 18
#define MENU_NUMBER3           4, 68, 20, 18
#define MENU_FORM3             28, 68, 128, 18
#define MENU_NUMBER4           4, 90, 20, 18
#define MENU_FORM4             28, 90, 128, 18
#define MENU_NUMBER5           4, 112, 20, 18
#define MENU_FORM5             28, 112, 128, 18
#define MENU_NUMBER6           4, 134, 20, 19
#define MENU_FORM6             28, 134, 128, 19
#define MENU_VERSION           3, 158, 154, 11
#define KEY_RED                0, 172, 40, 22
#define KEY_BLUE               40, 172, 40, 22
#define KEY_GREEN              80, 172, 40, 22
#define KEY_YELLOW             120, 172, 40, 22
#define F01_TITLE              0, 2, 160, 18
#define F01_LABEL_DATA         3, 21, 154, 11
#define F01_DATA               3, 32, 154, 39
#define F01_LABEL_SYMBOLOGY    3, 74, 53, 12
#define F01_SYMBOLOGY          57, 74, 100, 12
#define F01_LABEL_LENGTH       3, 87, 53, 13
#define F01_LENGTH             57, 87, 100, 13
#define F01_LABEL_INTERVAL     3, 103, 154, 11
#define F01_INTERVAL           3, 116, 154, 16
#define F01_RADIO_TIMED        5, 134, 152, 11
#define F01_RADIO_HELD         5, 146, 152, 12
