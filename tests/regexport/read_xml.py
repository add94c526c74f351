#!/usr/bin/env python3
"""Reads an export file with Python's XML parser (expat), as an importer does, and prints, one
item a line:

  value <name>\t<text>   the text of every element that has one, in document order (the
                         quoted value of a scalar, the name of a DD or ID list)
  error <what>           the parser's refusal
  ok                     the whole file was read
"""
import sys
import xml.etree.ElementTree as ET


def main():
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except ET.ParseError as e:
        print("error " + str(e))
        return
    for element in root.iter():
        text = (element.text or "").strip()
        if text:
            print("value " + element.get("name", "") + "\t" + text)
    print("ok")


main()
