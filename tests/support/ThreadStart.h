// Windows test programs: waiting until the process's threads have started.
//
// Under 32-bit Wine a process that ends while one of its threads is still being set up can die
// of SIGSEGV in Wine's own signal handling, after every test has passed. GoogleTest starts such a
// thread (the watcher of its per-thread state) the first time a test uses that state, such as
// SCOPED_TRACE or a failed assertion, often just before the program ends. Every Windows test
// program links ThreadStart.cpp, which waits at exit until its threads have started.
#pragma once

#include <cstdint>

namespace testing_support {

// Waits until every other thread of the process has begun running its own code (the loader has
// attached it), or until `timeoutMs` has passed; true when they all have. A thread created
// suspended and not resumed never starts.
bool WaitForThreadsToStart(uint32_t timeoutMs);

}  // namespace testing_support
