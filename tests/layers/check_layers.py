"""The kit's folders include each other in one direction only: the library at the bottom, the
virtual camera and the picture library on it, the camera layer above them, and the programs on
top. Each quoted include of a source file must name a header of its own folder or of a folder
below it; no production source includes a test helper."""
import os
import re
import sys

# Folder -> the folders its sources may include from, besides their own.
LIB = ["lib/core", "lib/calibration", "lib/camera", "lib/acquisition", "lib/analysis", "lib/imager"]
ALLOWED = {
    **{folder: LIB for folder in LIB},
    "sim": LIB,
    "picture": LIB,
    "capi": LIB,
    "capture": LIB + ["sim", "picture"],
    "tools": LIB + ["sim", "picture", "capture"],
    "example": LIB + ["sim", "picture", "capture"],
    "monitor": LIB + ["sim", "picture", "capture"],
    "gst": ["capture"],
}
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def headers_by_name(root):
    """Every header of the production folders, by file name: name -> set of folders."""
    found = {}
    for folder in ALLOWED:
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in os.listdir(path):
            if name.endswith((".h", ".hpp")):
                found.setdefault(name, set()).add(folder)
    return found


def violations(root):
    headers = headers_by_name(root)
    for folder, below in ALLOWED.items():
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for dirpath, _, names in os.walk(path):
            for name in sorted(names):
                if not SOURCE.search(name):
                    continue
                source = os.path.join(dirpath, name)
                with open(source, encoding="utf-8") as text:
                    for included in INCLUDE.findall(text.read()):
                        base = os.path.basename(included)
                        if included.startswith("support/") or "tests/" in included:
                            yield f"{os.path.relpath(source, root)} includes the test helper {included}"
                        homes = headers.get(base, set())
                        if not homes or folder in homes:
                            continue  # generated, or its own folder's
                        if not homes & set(below):
                            yield (f"{os.path.relpath(source, root)} includes {included} of "
                                   f"{', '.join(sorted(homes))}, which is not below {folder}")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
    found = list(violations(root))
    for line in found:
        print(line)
    print(f"{len(found)} include(s) against the direction of the layers")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
