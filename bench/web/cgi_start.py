#!/usr/bin/env python3
"""Start time of the device's web programs: each request of a cheap page through lighttpd, with
the site's digest login, on one kept-alive connection, and the same program started directly
with the environment lighttpd gives it; and the dynamic loader's work in one start.
  cgi_start.py measure PORT USER PASSWORD RUNS CGI[?QUERY]...   samples, one line per way (ms)
  cgi_start.py loader RUNS CGI[?QUERY]        LD_DEBUG=statistics: relocations, median cycles
  cgi_start.py summary LABEL=FILE...          median and p90 of each tree's samples
measure and loader run inside the device's view (the programs at /var/www/cgi)."""
import hashlib
import http.client
import os
import re
import shutil
import statistics
import subprocess
import sys
import time



def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class DigestClient:
    """One connection; the server's nonce is taken once and each request counts up nc."""

    def __init__(self):
        self.conn = http.client.HTTPConnection("127.0.0.1", int(sys.argv[2]))
        self.challenge = None
        self.nc = 0

    def authorization(self, uri):
        self.nc += 1
        c = self.challenge
        nc = f"{self.nc:08x}"
        cnonce = os.urandom(8).hex()
        user, password = sys.argv[3], sys.argv[4]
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


def cgi_environment(page):
    name, _, query = page.partition("?")
    path = "/var/www/cgi/" + name
    return path, {"REQUEST_METHOD": "GET", "QUERY_STRING": query, "SCRIPT_NAME": "/cgi/" + name,
                  "SCRIPT_FILENAME": path, "GATEWAY_INTERFACE": "CGI/1.1", "PATH": "/usr/bin:/bin"}


def direct(page):
    """The program started as lighttpd starts it: its CGI environment, output into a pipe. Its
    wall time and its own CPU time (user and system, less moved by the machine's other load)."""
    path, env = cgi_environment(page)
    read_end, write_end = os.pipe()
    start = time.perf_counter()
    pid = os.posix_spawn(path, [path], env, file_actions=[
        (os.POSIX_SPAWN_DUP2, write_end, 1), (os.POSIX_SPAWN_CLOSE, read_end)])
    os.close(write_end)
    while os.read(read_end, 65536):
        pass
    usage = os.wait4(pid, 0)[2]
    elapsed = time.perf_counter() - start
    os.close(read_end)
    return elapsed, usage.ru_utime + usage.ru_stime


def measure(runs, pages):
    client = DigestClient()
    for page in pages:
        uri = "/cgi/" + page
        client.get(uri)
        direct(page)
        through, started, cpu = [], [], []
        # Interleaved, so that a change in the machine's load falls on both ways alike.
        for _ in range(runs):
            begin = time.perf_counter()
            client.get(uri)
            through.append(time.perf_counter() - begin)
            wall, own = direct(page)
            started.append(wall)
            cpu.append(own)
        for way, times in (("lighttpd", through), ("direct", started), ("cpu", cpu)):
            print(page, way, *(f"{t * 1000:.4f}" for t in times))


def loader(runs, page):
    path, env = cgi_environment(page)
    env["LD_DEBUG"] = "statistics"
    fields = {"cycles": r"total startup time in dynamic loader: (\d+)",
              "loading": r"time needed to load objects: (\d+)",
              "relocations": r"final number of relocations: (\d+)",
              "cached": r"final number of relocations from cache: (\d+)",
              "relative": r"number of relative relocations: (\d+)"}
    seen = {name: [] for name in fields}
    for _ in range(runs):
        err = subprocess.run([path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True, check=False).stderr
        for name, pattern in fields.items():
            seen[name].append(int(re.search(pattern, err)[1]))
    m = {name: statistics.median(values) for name, values in seen.items()}
    print(f"  {page}: {m['relocations']:.0f} relocations ({m['cached']:.0f} from cache, "
          f"{m['relative']:.0f} relative); median {m['cycles']:.0f} cycles in the loader, "
          f"{m['loading']:.0f} of them loading objects ({runs} starts)")
    # The loader's instructions do not move with the machine's load: counted by callgrind from
    # the loader's entry until the program's own code starts.
    valgrind = shutil.which("valgrind")
    if valgrind:
        del env["LD_DEBUG"]
        counted = []
        for toggle in ("_dl_start", None):
            err = subprocess.run([valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null"]
                                 + ([f"--toggle-collect={toggle}"] if toggle else []) + [path],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True, check=False).stderr
            counted.append(int(re.search(r"Collected : (\d+)", err)[1]))
        print(f"  {page}: {counted[0]} instructions in the loader of {counted[1]} in the whole "
              "start (callgrind)")


def summary(files):
    rows = {}
    for label, _, name in (f.partition("=") for f in files):
        with open(name, encoding="utf-8") as samples:
            for line in samples:
                page, way, *times = line.split()
                rows.setdefault((page, way), {}).setdefault(label, []).extend(map(float, times))
    labels = [f.partition("=")[0] for f in files]
    print(f"{'program':24} {'way':9}" + "".join(f" {label:>20}" for label in labels))
    for (page, way), by_label in rows.items():
        cells = ""
        for label in labels:
            times = sorted(by_label.get(label, []))
            if not times:
                cells += f" {'-':>20}"
                continue
            p90 = times[min(len(times) - 1, int(len(times) * 0.9))]
            cells += f" {statistics.median(times):8.3f} / {p90:6.3f} ms"
        print(f"{page:24} {way:9}{cells}")
    print("(median / p90 of every round's requests; cpu: the direct start's own user and system "
          "time)")


if sys.argv[1] == "measure":
    measure(int(sys.argv[5]), sys.argv[6:])
elif sys.argv[1] == "loader":
    loader(int(sys.argv[2]), sys.argv[3])
else:
    summary(sys.argv[2:])
