"""A real FTP server (pyftpdlib) on a loopback address, port 21, for the upload tests.

It runs in its own process so that a test can kill it in the middle of a transfer. Every
command the server receives and every data transfer it completes is written to a log file that
tests read (`commands()`, `received()`).

    with FtpServer("127.0.0.3", home) as server:      # user "backup", password "s3cret"
        ...
        server.commands()    # ["USER backup", "PASS ****", "PWD", "MKD /backups", ...]

Faults it can inject (`fault=`), each as a real server shows it:
    "552"             the store's final reply is 552 (storage exceeded) and the file is discarded
    "cut:N"           the data connection is reset once N bytes of a store have arrived
    "no-rename-over"  RNTO onto an existing file is refused (550), as some servers do
    "no-rename"       every RNTO is refused (550)
"""
import json
import logging
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

PYTHON = "/usr/bin/python3"   # Debian's, which has pyftpdlib


class FtpServer:
    def __init__(self, address, home, user="backup", password="s3cret", writable=True,
                 home_is_root=True, read_limit=0, fault=None):
        self.address = address
        self.home = Path(home)
        self.user = user
        self.password = password
        self.writable = writable
        self.read_limit = read_limit          # bytes/s the server accepts; 0 = unlimited
        self.fault = fault
        self.log = self.home.parent / f"ftp-{address}.log"
        self.process = None

    def __enter__(self):
        self.home.mkdir(parents=True, exist_ok=True)
        self.log.write_text("")
        config = json.dumps({"address": self.address, "home": str(self.home), "user": self.user,
                             "password": self.password, "writable": self.writable,
                             "read_limit": self.read_limit, "fault": self.fault, "log": str(self.log)})
        self.process = subprocess.Popen([PYTHON, __file__, config], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        line = self.process.stdout.readline()
        if line.strip() != "ready":
            try:
                rest = self.process.communicate(timeout=10)[0] or ""
            except subprocess.TimeoutExpired:
                rest = ""
            self.stop()
            raise RuntimeError(f"FTP server on {self.address} did not start: {line}{rest}")
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def kill(self):
        """Ends the server at once, open connections and all."""
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def events(self):
        return [json.loads(line) for line in self.log.read_text().splitlines() if line.strip()]

    def commands(self):
        return [e["command"] for e in self.events() if "command" in e]

    def received(self):
        """Completed uploads: [{"file": path, "bytes": n}] in order."""
        return [e for e in self.events() if "received" in e]

    def wait_for(self, predicate, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            if predicate(self):
                return True
            time.sleep(0.05)
        return False


def _serve(config):
    from pyftpdlib.authorizers import DummyAuthorizer
    import socket
    import struct
    from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
    from pyftpdlib.servers import FTPServer

    log = open(config["log"], "a", buffering=1)

    def record(**event):
        event["t"] = time.time()   # when the server saw it: the bench times uploads from these
        log.write(json.dumps(event) + "\n")

    authorizer = DummyAuthorizer()
    perm = "elradfmwMT" if config["writable"] else "elr"
    authorizer.add_user(config["user"], config["password"], config["home"], perm=perm)

    class Handler(FTPHandler):
        auth_failed_timeout = 0

        def pre_process_command(self, line, cmd, arg):
            record(command="PASS ****" if cmd == "PASS" else line)
            return super().pre_process_command(line, cmd, arg)

        def on_file_received(self, file):
            record(received=True, file=file, bytes=os.path.getsize(file))

        def on_incomplete_file_received(self, file):
            record(incomplete=True, file=file)

        def ftp_RNTO(self, path):
            if fault == "no-rename" or (fault == "no-rename-over" and os.path.exists(path)):
                self._rnfr = None
                self.respond("550 Rename refused.")
                return None
            return super().ftp_RNTO(path)

    fault = config.get("fault") or ""
    base = DTPHandler
    if config["read_limit"]:
        class Throttled(ThrottledDTPHandler):
            read_limit = config["read_limit"]
        base = Throttled

    class FaultyDTP(base):
        def handle_read(self):
            super().handle_read()
            if fault.startswith("cut:") and self.receive and not self._closed \
                    and self.tot_bytes_received >= int(fault[4:]):
                record(cut=self.file_obj.name, at=self.tot_bytes_received)
                # A reset, as a broken line or a dying middlebox leaves it.
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
                self.close()
        # pyftpdlib calls handle_read_event, an alias made in its own class body
        handle_read_event = handle_read

        def close(self):
            discard = fault == "552" and self.receive and not self._closed and self.file_obj is not None
            if discard:
                self.transfer_finished = False
                self._resp = ("552 Requested file action aborted. Exceeded storage allocation.", logging.debug)
            super().close()
            if discard and os.path.exists(self.file_obj.name):
                os.remove(self.file_obj.name)
                record(discarded=self.file_obj.name)

    Handler.authorizer = authorizer
    Handler.dtp_handler = FaultyDTP
    logging.basicConfig(level=logging.CRITICAL)
    server = FTPServer((config["address"], 21), Handler)
    signal.signal(signal.SIGTERM, lambda *a: server.close_all())
    print("ready", flush=True)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    _serve(json.loads(sys.argv[1]))
