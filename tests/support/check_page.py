#!/usr/bin/env python3
"""Parses a page fragment of the plug-in with Python's HTML parser and prints what the device's
pages rely on, one item a line:

  error <what>                     a tag closed that is not open, or left open at the end
  legend <text>                    a fieldset's legend
  input <legend> <attr>=<value>... every input, in the fieldset it is in ("-" outside any)
  row <cell>|<cell>|...            the text of each table row's cells
  text <text>                      text outside any table cell
  ok                               the end of the fragment

Attribute values are printed as the parser decoded them (character references resolved); a
blank inside one is printed as "\\s". End tags that HTML lets a page leave out (td, tr) are
implied as a browser does.
"""
import sys
from html.parser import HTMLParser

VOID = {"br", "input", "img", "hr", "meta", "link"}


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.out = []
        self.legend = None
        self.in_legend = False
        self.legend_text = ""
        self.row = None
        self.cell = None

    def close_to(self, tag):
        while self.stack:
            top = self.stack.pop()
            self.ended(top)
            if top == tag:
                return

    def ended(self, tag):
        if tag == "td" and self.row is not None and self.cell is not None:
            self.row.append(" ".join(self.cell.split()))
            self.cell = None
        elif tag == "tr" and self.row is not None:
            self.out.append("row " + "|".join(self.row))
            self.row = None
        elif tag == "legend":
            self.in_legend = False
            self.legend = " ".join(self.legend_text.split())
            self.out.append("legend " + self.legend)
        elif tag == "fieldset":
            self.legend = None

    def open_in_table(self, tag):
        for t in reversed(self.stack):
            if t == tag:
                return True
            if t == "table":
                return False
        return False

    def handle_starttag(self, tag, attrs):
        if tag in ("td", "tr") and self.open_in_table("td"):
            self.close_to("td")
        if tag == "tr" and self.open_in_table("tr"):
            self.close_to("tr")
        if tag == "input":
            fields = []
            for name, value in attrs:
                shown = "" if value is None else "=" + value.replace(" ", "\\s")
                fields.append(name + shown)
            self.out.append("input " + (self.legend or "-").replace(" ", "\\s") + " " +
                            " ".join(fields))
        if tag in VOID:
            return
        self.stack.append(tag)
        if tag == "tr":
            self.row = []
        elif tag == "td":
            self.cell = ""
        elif tag == "legend":
            self.in_legend = True
            self.legend_text = ""

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.handle_endtag(tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if tag in ("tr", "table") and self.open_in_table("td"):
            self.close_to("td")
        if tag == "table" and self.open_in_table("tr"):
            self.close_to("tr")
        if not self.stack or self.stack[-1] != tag:
            self.out.append("error </%s> closes %s" % (tag, self.stack[-1] if self.stack else "nothing"))
            return
        self.stack.pop()
        self.ended(tag)

    def handle_data(self, data):
        if self.in_legend:
            self.legend_text += data
        elif self.cell is not None:
            self.cell += data
        elif data.strip():
            self.out.append("text " + " ".join(data.split()))


def main():
    with open(sys.argv[1], encoding="utf-8", newline="") as f:
        text = f.read()
    page = Page()
    page.feed(text)
    page.close()
    for tag in page.stack:
        page.out.append("error <%s> left open" % tag)
    page.out.append("ok")
    sys.stdout.write("\n".join(page.out) + "\n")


if __name__ == "__main__":
    main()
