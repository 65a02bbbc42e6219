// windows_prelude.h - included ahead of every source file of the Windows build
// (CMakeLists.txt): Winsock 2 before <windows.h>, the order ENet and libcurl need, and
// without <windows.h>'s near and far, words of 16-bit C that would take the place of any
// variable of those names.
#pragma once
#include <winsock2.h>
#include <windows.h>
#undef near
#undef far
