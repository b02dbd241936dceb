#!/usr/bin/env python3
"""Rows of each CSV file named on the command line as csv.reader reads them:
a line 'ROWS n' per file, then per row the field count and each field as hex
('.' for an empty field)."""
import csv
import sys

for path in sys.argv[1:]:
    with open(path, newline='', encoding='utf-8') as f:
        rows = list(csv.reader(f))
    print('ROWS', len(rows))
    for row in rows:
        print(len(row), *[(field.encode().hex() or '.') for field in row])
