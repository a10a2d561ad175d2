#pragma once
// One function per input that reaches the program from outside. Each takes arbitrary
// bytes, drives the real code with them and checks what must hold whatever the bytes are;
// a broken rule ends the process with a message on stderr (libFuzzer and the regression
// test both see that as a failure). Expected failures of the input itself (a link error,
// a malformed run, a refused document, a wrong command line) are results, not faults.
//
// The libFuzzer entry points call these, and so does the regression test that replays the
// stored inputs in the ordinary build.

#include <cstddef>
#include <cstdint>

namespace kelvra::fuzz {

// Replies on the wire to a sequence of master operations over a scripted transport. The
// bytes choose the operations and their arguments and carry the replies (see rtu.cpp).
void rtu_replies(const std::uint8_t* data, std::size_t size);
// The bytes as a run file in a run folder: loaded, listed and put into a sample buffer.
void run_file(const std::uint8_t* data, std::size_t size);
// The bytes as the body of the version document.
void version_document(const std::uint8_t* data, std::size_t size);
// The bytes as a command line: arguments separated by NUL bytes.
void command_line(const std::uint8_t* data, std::size_t size);

// Reports a broken rule and aborts.
[[noreturn]] void violated(const char* body, const char* what);

} // namespace kelvra::fuzz
