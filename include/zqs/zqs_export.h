#pragma once
// Marks the speech SDK's public classes, which the shared library exports (everything else
// is built hidden).
#define ZQS_EXPORT __attribute__((visibility("default")))
