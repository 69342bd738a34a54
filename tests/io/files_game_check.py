# Checks the save area the files game leaves behind: the text file with its widened line end and
# the number followed by its space, the empty second file, and the ini with its sections in order.
import os
import sys

root = sys.argv[1]
expected = {
    "notes/a.txt": b"first line\r\n2.5 ",
    "notes/b.txt": b"",
    "settings.ini": b'[Audio]\r\nvolume="1.500000"\r\n[Player]\r\nname="Kim"\r\n',
}
for name, content in expected.items():
    path = os.path.join(root, name)
    if not os.path.exists(path):
        print(name, "missing")
        continue
    with open(path, "rb") as f:
        data = f.read()
    print(name, "ok" if data == content else "differs: %r" % data)
