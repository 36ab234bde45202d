#!/usr/bin/env python3
"""A small VEX web access server for the search tests, on 127.0.0.1.

It speaks the server's side of the search protocol:
  GET  <site>/Search.htm            the search page, whose line
                                    "g_SrvParms = {...}" holds the session
                                    and the case fields (basic
                                    authentication when --user is given)
  POST <site>/QEB_VEX_Ply_Req.htm   "Sess=<id>[9G2OXAXSSL]<request>" with a
                                    status ("PAnsw=..."), search
                                    ("Srch.*=..." parts), properties
                                    ("ReqFileOps=") or link ("PlPlyFile=")
                                    request; every answer is JSON
  GET  <site>/VEX_Files/<name>      the recordings (HEAD and byte ranges)

Sites, each a fault of its own:
  /vex/       a well-behaved server
  /noparams/  a search page without the parameter line
  /crit/      status answers carry a CritErr
  /stall/     search, properties and link requests never get an answer
  /foreign/   properties answers are about another file
  /foreignlink/  link answers are about another file
  /badjson/   search answers are not JSON
  /locked/    the search page always asks for credentials (401)

The catalogue (--catalogue, a JSON list of {"N", "T", "D", "Fs"}) lists the
recordings; their files are under --root. Every request is logged to --log
as one line: seconds (monotonic), method, path and body separated by tabs,
with backslash, tab and line feed in the body written \\, \t and \n. The chosen port is
written to --port-file once the server listens.
"""

import argparse
import base64
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SEP = "[9G2OXAXSSL]"
SESSION = "SESS-7f3a"
CASE_FIELDS = [{"N": "Judge", "T": 1}, {"N": "Hearing", "T": 3}, {"N": "Case number", "T": 0}]
SITES = ("vex", "noparams", "crit", "stall", "foreign", "foreignlink", "badjson", "locked")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, args):
        super().__init__(address, Handler)
        self.args = args
        self.log_lock = threading.Lock()
        with open(args.catalogue, encoding="utf-8") as f:
            self.catalogue = json.load(f)
        self.stopping = threading.Event()

    def handle_error(self, request, client_address):
        # A client that goes away in the middle of a status request (the
        # program ended) is no fault of the test.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)

    def log_request_line(self, method, path, body):
        shown = body.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
        line = f"{time.monotonic():.3f}\t{method}\t{path}\t{shown}"
        with self.log_lock:
            with open(self.args.log, "a", encoding="utf-8") as f:
                f.write(line + "\n")


def date_of(text):
    return text[:10]


def matches(entry, criteria):
    fields = entry.get("Fs", [])
    for key, value in criteria:
        if key == "Srch.T":
            hay = " ".join([entry["N"]] + fields).lower()
            if value.lower() not in hay:
                return False
        elif key == "Srch.D.Fr":
            if date_of(entry["T"]) < value:
                return False
        elif key == "Srch.D.To":
            if date_of(entry["T"]) > value:
                return False
        elif key.startswith("Srch."):
            parts = key.split(".")
            index = int(parts[1]) - 1
            have = fields[index] if index < len(fields) else ""
            if len(parts) == 2:
                if value.lower() not in have.lower():
                    return False
            elif parts[2] == "Fr" and have < value:
                return False
            elif parts[2] == "To" and have > value:
                return False
    return True


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def site(self):
        parts = self.path.split("?")[0].split("/")
        return parts[1] if len(parts) > 2 and parts[1] in SITES else None

    def send(self, status, body, content_type="application/json", headers=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def stall(self):
        # Holds the request open without a byte until the server stops.
        self.server.stopping.wait(3600)
        self.close_connection = True

    def authorised(self):
        args = self.server.args
        if args.user is None:
            return True
        expected = base64.b64encode(f"{args.user}:{args.password}".encode()).decode()
        return self.headers.get("Authorization", "") == "Basic " + expected

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.server.log_request_line(self.command, self.path, "")
        site = self.site()
        path = self.path.split("?")[0]
        if site is None:
            return self.send(404, "not found", "text/plain")
        rest = path[len(site) + 2:]
        if rest == "Search.htm":
            if site == "locked" or not self.authorised():
                return self.send(401, "login", "text/html",
                                 [("WWW-Authenticate", 'Basic realm="VEX"')])
            if site == "noparams":
                return self.send(200, "<html><body>Maintenance</body></html>\n", "text/html")
            params = {"sSessGUID": SESSION, "sCaseFlds": {"CaseFlds": CASE_FIELDS},
                      "sOfficer": "Ofc. Reyes", "bAuthMode": 1, "bIsQAV": False}
            page = ("<html><head><script>\n"
                    "var g_SrvParms = " + json.dumps(params) + "\n"
                    "</script></head><body>VEX</body></html>\n")
            return self.send(200, page, "text/html")
        if rest.startswith("VEX_Files/"):
            return self.send_file(rest[len("VEX_Files/"):])
        return self.send(404, "not found", "text/plain")

    def send_file(self, name):
        from urllib.parse import unquote
        name = unquote(name)
        full = os.path.realpath(os.path.join(self.server.args.root, name))
        root = os.path.realpath(self.server.args.root)
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return self.send(404, "not found", "text/plain")
        with open(full, "rb") as f:
            data = f.read()
        size = len(data)
        wanted = self.headers.get("Range")
        if wanted and wanted.startswith("bytes="):
            first, _, last = wanted[6:].partition("-")
            first = int(first)
            last = int(last) if last else size - 1
            last = min(last, size - 1)
            if first >= size:
                return self.send(416, "", "text/plain", [("Content-Range", f"bytes */{size}")])
            return self.send(206, data[first:last + 1], "application/octet-stream",
                             [("Content-Range", f"bytes {first}-{last}/{size}"),
                              ("Accept-Ranges", "bytes")])
        return self.send(200, data, "application/octet-stream", [("Accept-Ranges", "bytes")])

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        self.server.log_request_line("POST", self.path, body)
        site = self.site()
        if site is None or not self.path.split("?")[0].endswith("/QEB_VEX_Ply_Req.htm"):
            return self.send(404, "not found", "text/plain")
        head, sep, request = body.partition(SEP)
        if head != "Sess=" + SESSION or not sep:
            return self.send(200, json.dumps({"CritErr": "Invalid session"}))
        if request.startswith("PAnsw="):
            if site == "crit":
                return self.send(200, json.dumps({"CritErr": "Session expired"}))
            previous = request[len("PAnsw="):]
            tick = json.loads(previous)["Tick"] + 1 if previous else 1
            return self.send(200, json.dumps({"CritErr": "", "Tick": tick}))
        if site == "stall":
            return self.stall()
        if request.startswith("ReqFileOps="):
            return self.properties(site, request[len("ReqFileOps="):])
        if request.startswith("PlPlyFile="):
            return self.link(site, request[len("PlPlyFile="):])
        return self.search(site, request)

    def find(self, name):
        return next((e for e in self.server.catalogue if e["N"] == name), None)

    def properties(self, site, name):
        entry = self.find(name)
        about = "other.ksf" if site == "foreign" else name
        answer = {"CritErr": "", "ReqFileOps": about, "KSF": 1 if entry else 0, "KSX": 0,
                  "Edit": 0, "CanPlay": 0 if entry and entry.get("NoRights") else 1,
                  "CanEdit": 0, "CanHist": 1}
        return self.send(200, json.dumps(answer))

    def link(self, site, name):
        entry = self.find(name) or {}
        about = "other.ksf" if site == "foreignlink" else name
        answer = {"CritErr": "", "PlPlyFile": about, "NoRights": 0,
                  "SrvErr": 1 if entry.get("SrvErr") else 0, "GUID": entry.get("GUID", ""),
                  "FullURL": "", "LoadTmLimit": "600"}
        return self.send(200, json.dumps(answer))

    def search(self, site, request):
        if site == "badjson":
            return self.send(200, "<html>Internal error</html>", "text/html")
        criteria = []
        for part in request.split(SEP):
            key, eq, value = part.partition("=")
            if not eq or not key.startswith("Srch."):
                return self.send(200, json.dumps({"CritErr": f"Unknown search part: {part}"}))
            criteria.append((key, value))
        if ("Srch.T", "offline") in criteria:
            return self.send(200, json.dumps({"CritErr": "Database is offline"}))
        found = [{k: e[k] for k in ("N", "T", "D", "Fs")} for e in self.server.catalogue
                 if matches(e, criteria)]
        return self.send(200, json.dumps({"CritErr": "", "EditFiles": [], "FoundFiles": found,
                                          "Overflow": 0}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), args)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.stopping.set()


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    main()
