// Nothing of its own: the targets that compile this file precompile the headers that the
// test sources and the harness's include (terminal_test_headers in cmake/terminal.cmake),
// and the test programs and the harness reuse them.
