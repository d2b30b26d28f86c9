#pragma once

// While set, the runtime's own thread starts fail as when the system has no thread to give
// (the test program links the runtime with its pthread_create wrapped).
namespace zqstest {
void refuseNewThreads(bool refuse);
}
