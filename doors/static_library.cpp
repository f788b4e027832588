// The static library's one source of its own, beside the library's objects:
// it makes the library a C++ one to CMake, so that a C program linking it
// links the C++ runtime too.
