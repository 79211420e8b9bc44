// The virtual keys of the terminal's four coloured application keys (red, blue, green,
// yellow), as the platform defines them: what the system library's user-define keys 20
// to 23 send once a program has defined them so (Rivolta does while it runs).
#pragma once

#ifndef VK_APP1
#define VK_APP1 0xC1
#define VK_APP2 0xC2
#define VK_APP3 0xC3
#define VK_APP4 0xC4
#endif
