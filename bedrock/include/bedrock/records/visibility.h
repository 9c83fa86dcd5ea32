// What libbedrock and libweave show to the programs that link them.
//
// Both libraries are built with every symbol hidden (-fvisibility=hidden
// -fvisibility-inlines-hidden). A declaration marked here is part of a library's interface: what
// the other library, the programs, the tests and the benchmarks use. Mark a class whose objects or
// exceptions cross a library boundary, or whose virtual functions are called there, as a whole
// (its type information and virtual table must be one for every library); mark free functions
// and variables one by one.
#pragma once

#define BEDROCK_API __attribute__((visibility("default")))
#define WEAVE_API __attribute__((visibility("default")))
