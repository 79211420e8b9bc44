// Nothing of its own: the target that compiles this file precompiles the headers every
// test source includes (terminal_test_headers in cmake/terminal.cmake), and the test
// programs reuse them.
