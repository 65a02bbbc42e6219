// build_tools.h - the tools of this build (make_assets and the like) for tests that run
// them. KORVANE_BUILD_DIR names the build folder when set (ctest sets it); otherwise it is
// the folder these tests were built in. A tool that is missing there is a failure, never a
// reason to skip: the folder named is wrong.
#pragma once
#include <cstdlib>
#include <string>

#include <unistd.h>

inline std::string build_tool_path(const char* name)
{
    const char* build = getenv("KORVANE_BUILD_DIR");
    return std::string(build && build[0] ? build : KORVANE_BINARY_DIR) + "/" + name;
}

inline bool build_tool_present(const std::string& path) { return access(path.c_str(), X_OK) == 0; }
