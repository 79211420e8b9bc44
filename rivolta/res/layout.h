// Layout of Rivolta's dialogs for a 240 x 320 screen, shared by both languages, in
// dialog units of the templates' font (8-point "Tahoma"). The window base library
// scales it to the wider screens; the coloured keys' row is moved to the bottom of the
// screen at run time.
#pragma once

#define LAYOUT_SCREEN          0, 0, 192, 197
#define MENU_TITLE             0, 2, 192, 18
#define MENU_NUMBER1           5, 23, 24, 19
#define MENU_FORM1             34, 23, 153, 19
#define MENU_NUMBER2           5, 46, 24, 18
#define MENU_FORM2             34, 46, 153, 18
#define MENU_NUMBER3           5, 68, 24, 18
#define MENU_FORM3             34, 68, 153, 18
#define MENU_NUMBER4           5, 90, 24, 18
#define MENU_FORM4             34, 90, 153, 18
#define MENU_NUMBER5           5, 112, 24, 18
#define MENU_FORM5             34, 112, 153, 18
#define MENU_NUMBER6           5, 134, 24, 19
#define MENU_FORM6             34, 134, 153, 19
#define MENU_VERSION           3, 158, 186, 11
#define KEY_RED                0, 172, 48, 22
#define KEY_BLUE               48, 172, 48, 22
#define KEY_GREEN              96, 172, 48, 22
#define KEY_YELLOW             144, 172, 48, 22
#define F01_TITLE              0, 2, 192, 18
#define F01_LABEL_DATA         3, 21, 186, 11
#define F01_DATA               3, 32, 186, 39
#define F01_LABEL_SYMBOLOGY    3, 74, 64, 12
#define F01_SYMBOLOGY          69, 74, 120, 12
#define F01_LABEL_LENGTH       3, 87, 64, 13
#define F01_LENGTH             69, 87, 120, 13
#define F01_LABEL_INTERVAL     3, 103, 186, 11
#define F01_INTERVAL           3, 116, 186, 16
#define F01_RADIO_TIMED        6, 134, 183, 11
#define F01_RADIO_HELD         6, 146, 183, 12
