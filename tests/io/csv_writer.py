#!/usr/bin/python3
# Writes a CSV file with Python's csv module: argv[1] the file, argv[2] the quoting mode
# ("minimal" or "all"); the rows come on stdin as JSON (a list of lists of texts).
import csv, json, sys

mode = csv.QUOTE_ALL if sys.argv[2] == "all" else csv.QUOTE_MINIMAL
with open(sys.argv[1], "w", newline="", encoding="utf-8-sig" if len(sys.argv) > 3 else "utf-8") as f:
    csv.writer(f, quoting=mode).writerows(json.load(sys.stdin))
