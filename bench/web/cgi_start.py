#!/usr/bin/env python3
"""Start time of the device's web programs: each request of a cheap page through lighttpd, with
the site's digest login, on one kept-alive connection, and the same program started directly
with the environment lighttpd gives it. Prints one line per program and way, in milliseconds.
  cgi_start.py PORT USER PASSWORD RUNS CGI[?QUERY]...
Runs inside the device's view (the programs at /var/www/cgi)."""
import hashlib
import http.client
import os
import re
import statistics
import sys
import time

port, user, password, runs = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
pages = sys.argv[5:]


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class DigestClient:
    """One connection; the server's nonce is taken once and each request counts up nc."""

    def __init__(self):
        self.conn = http.client.HTTPConnection("127.0.0.1", port)
        self.challenge = None
        self.nc = 0

    def authorization(self, uri):
        self.nc += 1
        c = self.challenge
        nc = f"{self.nc:08x}"
        cnonce = os.urandom(8).hex()
        ha1 = md5(f"{user}:{c['realm']}:{password}")
        ha2 = md5(f"GET:{uri}")
        response = md5(f"{ha1}:{c['nonce']}:{nc}:{cnonce}:auth:{ha2}")
        fields = (f'username="{user}", realm="{c["realm"]}", nonce="{c["nonce"]}", uri="{uri}", '
                  f'algorithm=MD5, qop=auth, nc={nc}, cnonce="{cnonce}", response="{response}"')
        return "Digest " + fields + (f', opaque="{c["opaque"]}"' if "opaque" in c else "")

    def get(self, uri):
        for _ in range(2):
            headers = {"Authorization": self.authorization(uri)} if self.challenge else {}
            self.conn.request("GET", uri, headers=headers)
            answer = self.conn.getresponse()
            body = answer.read()
            if answer.status != 401:
                if answer.status != 200:
                    sys.exit(f"cgi_start: {uri}: HTTP {answer.status}")
                return body
            self.challenge = dict(re.findall(r'(\w+)="?([^",]*)"?', answer.getheader(
                "WWW-Authenticate", "")))
            self.nc = 0
        sys.exit(f"cgi_start: {uri}: the login was refused")


def direct(page):
    """The program started as lighttpd starts it: its CGI environment, output into a pipe."""
    name, _, query = page.partition("?")
    path = "/var/www/cgi/" + name
    env = {"REQUEST_METHOD": "GET", "QUERY_STRING": query, "SCRIPT_NAME": "/cgi/" + name,
           "SCRIPT_FILENAME": path, "GATEWAY_INTERFACE": "CGI/1.1", "PATH": "/usr/bin:/bin"}
    read_end, write_end = os.pipe()
    start = time.perf_counter()
    pid = os.posix_spawn(path, [path], env, file_actions=[
        (os.POSIX_SPAWN_DUP2, write_end, 1), (os.POSIX_SPAWN_CLOSE, read_end)])
    os.close(write_end)
    while os.read(read_end, 65536):
        pass
    os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(read_end)
    return elapsed


def report(way, page, times):
    times = sorted(t * 1000 for t in times)
    p90 = times[min(len(times) - 1, int(len(times) * 0.9))]
    print(f"{page:24} {way:9} median {statistics.median(times):6.3f} ms  p90 {p90:6.3f} ms")


client = DigestClient()
for page in pages:
    uri = "/cgi/" + page
    client.get(uri)
    direct(page)
    through, started = [], []
    # Interleaved, so that a change in the machine's load falls on both ways alike.
    for _ in range(runs):
        begin = time.perf_counter()
        client.get(uri)
        through.append(time.perf_counter() - begin)
        started.append(direct(page))
    report("lighttpd", page, through)
    report("direct", page, started)
