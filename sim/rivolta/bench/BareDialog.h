// Resource identifiers of the benchmark's bare dialog program.
#pragma once

#define IDD_BARE_DIALOG 102
// The same control id as Rivolta's first menu button, so that one search finds the
// main window of either program.
#define IDC_BARE_MARK   1012
