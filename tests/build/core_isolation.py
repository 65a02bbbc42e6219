#!/usr/bin/env python3
"""Checks that the game core and our server stay free of the client.

usage: core_isolation.py BUILD_DIR SOURCE_DIR CORE_HEADERS... -- PROGRAM...

- Every file compiled into korvane_core includes, directly or through other headers, only
  the core's own headers of src/ (CORE_HEADERS) and no window, GL, sound, HTTP, image or font
  header; every file of our server (server/, checked with korvane_server among the
  programs) includes only core headers of src/. The compiler lists the headers (-M) with
  the build's own command for each file.
- No PROGRAM (korvane_server, korvane_core_check) loads a GL, GLX, GLFW, X11, OpenAL,
  libsndfile or libcurl library (ldd).
Prints every fault found and exits 1 when there is one.
"""
import json
import os
import re
import shlex
import subprocess
import sys

# System headers of the client's libraries.
FORBIDDEN_HEADER = re.compile(
    r"/(GL|GLFW|AL|curl|stb|freetype2?|nlohmann)/|/(sndfile|lodepng|png|ft2build|ini|alc?)\.h(pp)?$")
FORBIDDEN_LIBRARY = re.compile(r"lib(GL|GLX|OpenGL|EGL|glfw|X11|xcb|openal|sndfile|curl)\b", re.I)


def included_headers(entry):
    """The headers the compiler reads for one compile_commands.json entry."""
    args = entry.get("arguments") or shlex.split(entry["command"])
    kept, skip = [], False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD"):
            continue
        kept.append(arg)
    out = subprocess.run(kept + ["-M"], cwd=entry["directory"], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit("cannot list the headers of %s:\n%s" % (entry["file"], out.stderr))
    names = out.stdout.replace("\\\n", " ").split(":", 1)[1].split()
    return [os.path.realpath(os.path.join(entry["directory"], n)) for n in names[1:]]


def main():
    split = sys.argv.index("--")
    build_dir, source_dir = sys.argv[1], os.path.realpath(sys.argv[2])
    core_headers = set(sys.argv[3:split])
    programs = sys.argv[split + 1:]
    check_server = "korvane_server" in programs
    src = os.path.join(source_dir, "src") + os.sep
    faults = []

    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    checked = {"core": 0, "server": 0}
    for entry in entries:
        args = entry.get("arguments") or shlex.split(entry["command"])
        output = args[args.index("-o") + 1] if "-o" in args else ""
        if "/korvane_core.dir/" in output:
            side = "core"
        elif check_server and ("/korvane_server_core.dir/" in output or "/korvane_server.dir/" in output):
            side = "server"
        else:
            continue
        checked[side] += 1
        name = os.path.relpath(entry["file"], source_dir)
        for header in included_headers(entry):
            if header.startswith(src):
                if os.path.basename(header) not in core_headers:
                    faults.append("%s (%s) includes %s, which is not a core header" %
                                  (name, side, os.path.relpath(header, source_dir)))
            elif FORBIDDEN_HEADER.search(header):
                faults.append("%s (%s) includes the client library header %s" % (name, side, header))
    if checked["core"] == 0:
        faults.append("no core file in compile_commands.json")

    for program in programs:
        path = os.path.join(build_dir, program)
        out = subprocess.run(["ldd", path], capture_output=True, text=True)
        if out.returncode != 0:
            faults.append("ldd %s failed: %s" % (program, out.stderr.strip()))
            continue
        for line in out.stdout.splitlines():
            if FORBIDDEN_LIBRARY.search(line.split("=>")[0]):
                faults.append("%s loads %s" % (program, line.strip()))

    for fault in faults:
        print(fault)
    print("checked %d core and %d server files, %d programs: %d faults" %
          (checked["core"], checked["server"], len(programs), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
