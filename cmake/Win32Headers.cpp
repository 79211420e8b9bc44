// Nothing of its own: the target that compiles this file precompiles the Win32 headers
// that the rest of the tree reuses (terminal_win32_headers in cmake/terminal.cmake).
