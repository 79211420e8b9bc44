// Layout of Rivolta's dialogs for a 240 x 320 screen, shared by both languages, in
// dialog units of the templates' font (8-point "Tahoma"). The window base library
// scales it to the wider screens; the coloured keys' row is moved to the bottom of the
// screen at run time.
#pragma once

#define LAYOUT_SCREEN          0, 0, 137, 183
#define MENU_TITLE             0, 2, 137, 16
#define MENU_NUMBER1           3, 22, 18, 17
#define MENU_FORM1             24, 22, 110, 17
#define MENU_NUMBER2           3, 42, 18, 17
#define MENU_FORM2             24, 42, 110, 17
#define MENU_NUMBER3           3, 63, 18, 17
#define MENU_FORM3             24, 63, 110, 17
#define MENU_NUMBER4           3, 83, 18, 18
#define MENU_FORM4             24, 83, 110, 18
#define MENU_NUMBER5           3, 104, 18, 17
#define MENU_FORM5             24, 104, 110, 17
#define MENU_NUMBER6           3, 125, 18, 17
#define MENU_FORM6             24, 125, 110, 17
#define MENU_VERSION           2, 146, 133, 11
#define KEY_RED                0, 160, 34, 21
#define KEY_BLUE               34, 160, 35, 21
#define KEY_GREEN              69, 160, 34, 21
#define KEY_YELLOW             103, 160, 34, 21
#define F01_TITLE              0, 2, 137, 16
#define F01_LABEL_DATA         2, 19, 133, 11
#define F01_DATA               2, 30, 133, 36
#define F01_LABEL_SYMBOLOGY    2, 69, 46, 11
#define F01_SYMBOLOGY          49, 69, 86, 11
#define F01_LABEL_LENGTH       2, 81, 46, 12
#define F01_LENGTH             49, 81, 86, 12
#define F01_LABEL_INTERVAL     2, 96, 133, 10
#define F01_INTERVAL           2, 107, 133, 15
#define F01_RADIO_TIMED        5, 125, 130, 10
#define F01_RADIO_HELD         5, 136, 130, 10
