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
    "stall:N"         the server stops reading a store once N bytes have arrived (the session
                      stays open; new sessions are served)
    "no-port"         PORT and EPRT are refused (501), as a server for passive mode only
    "no-pwd"          PWD is refused (550)
    "no-mkd"          MKD is refused (550)
    "no-dele"         DELE is refused (550)
    "rnto-lost"       RNTO renames, then the session ends without a reply
    "rnto-dropped"    RNTO ends the session without a reply and without renaming
    "lost:CMD"        the command is carried out, then the session ends without its reply;
                      "lost:CMD#N" only for the Nth such command the server receives
    "dropped:CMD"     the session ends when the command arrives, without carrying it out
                      ("dropped:CMD#N" as above)
    "lost:226"        a store is received whole, then the session ends without its final reply
    "short"           a store keeps only half the bytes received and still answers 226
    "long"            a store keeps the bytes received and 100 more, and answers 226
    "no-size"         SIZE is not offered (FEAT does not list it; the command gets 500)
    "no-mlsd"         MLST and MLSD are not offered: listings come by LIST
    "ms-dos"          LIST answers in the MS-DOS form, as IIS does by default (with "no-mlsd")
    "tls1.3-only"     with tls=: the server speaks TLS 1.3 and no earlier version
Several faults are given separated by commas ("no-rename-over,no-dele").

`tls=(certificate, key)` (PEM files) serves FTP over TLS as well (pyftpdlib's TLS handlers, which
need python3-openssl): AUTH TLS is offered, and plain sessions are still served.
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
                 home_is_root=True, read_limit=0, fault=None, tls=None, port=21):
        self.address = address
        self.port = port
        self.home = Path(home)
        self.user = user
        self.password = password
        self.writable = writable
        self.read_limit = read_limit          # bytes/s the server accepts; 0 = unlimited
        self.fault = fault
        self.tls = [str(p) for p in tls] if tls else None
        self.log = self.home.parent / f"ftp-{address}-{port}.log"
        self.process = None

    def __enter__(self):
        self.home.mkdir(parents=True, exist_ok=True)
        self.log.write_text("")
        config = json.dumps({"address": self.address, "port": self.port, "home": str(self.home), "user": self.user,
                             "password": self.password, "writable": self.writable,
                             "read_limit": self.read_limit, "fault": self.fault, "log": str(self.log),
                             "tls": self.tls})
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

    fault = config.get("fault") or ""
    faults = set(fault.split(","))
    if "ms-dos" in faults:
        faults.add("no-mlsd")
    seen = {}   # how many times each command has arrived, over every session

    def nth_fault(kind, cmd):
        """Whether a "kind:CMD" or "kind:CMD#N" fault applies to this arrival of cmd."""
        for f in faults:
            if not f.startswith(kind + ":"):
                continue
            name, _, n = f[len(kind) + 1:].partition("#")
            if name == cmd and (not n or int(n) == seen[cmd]):
                return True
        return False
    stall_at = next((int(f[6:]) for f in faults if f.startswith("stall:")), 0)
    cut_at = next((int(f[4:]) for f in faults if f.startswith("cut:")), 0)

    control, data = FTPHandler, DTPHandler
    if config.get("tls"):
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
        control, data = TLS_FTPHandler, TLS_DTPHandler
        control.certfile, control.keyfile = config["tls"]
        if "tls1.3-only" in faults:
            from OpenSSL import SSL
            context = SSL.Context(SSL.TLS_METHOD)
            context.use_certificate_chain_file(control.certfile)
            context.use_privatekey_file(control.keyfile)
            context.set_min_proto_version(SSL.TLS1_3_VERSION)
            control.ssl_context = context

    from pyftpdlib.filesystems import AbstractedFS

    class DosFS(AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            for basename in listing:
                try:
                    st = self.lstat(os.path.join(basedir, basename))
                except OSError:
                    continue
                when = time.strftime("%m-%d-%y  %I:%M%p", time.localtime(st.st_mtime))
                size = "<DIR>         " if os.path.isdir(os.path.join(basedir, basename)) else "%14d" % st.st_size
                yield ("%s %s %s\r\n" % (when, size, basename)).encode("utf8")

    class Handler(control):
        auth_failed_timeout = 0
        proto_cmds = dict(control.proto_cmds)
        if "no-size" in faults:
            del proto_cmds["SIZE"]
        if "no-mlsd" in faults:
            del proto_cmds["MLSD"], proto_cmds["MLST"]
        if "ms-dos" in faults:
            abstracted_fs = DosFS
        _lose_reply = False

        def pre_process_command(self, line, cmd, arg):
            record(command="PASS ****" if cmd == "PASS" else line)
            seen[cmd] = seen.get(cmd, 0) + 1
            self._last_command = cmd
            if nth_fault("dropped", cmd):
                record(dropped=cmd)
                self.close()
                return None
            if nth_fault("lost", cmd):
                record(lost=cmd)
                self._lose_reply = True
            return super().pre_process_command(line, cmd, arg)

        def respond(self, resp, logfun=logging.debug):
            lose_final = "lost:226" in faults and resp.startswith("226") and self._last_command == "STOR"
            if self._lose_reply or lose_final:
                self._lose_reply = False
                record(lost_reply=resp)
                # Ended once the handler that answers has returned: a store's final reply comes
                # from inside the data channel's close, which must run to its end first.
                self.ioloop.call_later(0, self.close)
                return None
            return super().respond(resp, logfun)

        _last_command = None

        def on_file_received(self, file):
            record(received=True, file=file, bytes=os.path.getsize(file))

        def on_incomplete_file_received(self, file):
            record(incomplete=True, file=file)

        def ftp_RNTO(self, path):
            if "no-rename" in faults or ("no-rename-over" in faults and os.path.exists(path)):
                self._rnfr = None
                self.respond("550 Rename refused.")
                return None
            if "rnto-lost" in faults or "rnto-dropped" in faults:
                if "rnto-lost" in faults:
                    os.rename(self._rnfr, path)
                record(dropped="RNTO", renamed="rnto-lost" in faults)
                self._rnfr = None
                self.close()
                return None
            return super().ftp_RNTO(path)

    # Faults that refuse one command: the fault's name and the reply given instead.
    refusals = {
        "PORT": ("no-port", "501 PORT not allowed; use PASV."),
        "EPRT": ("no-port", "501 EPRT not allowed; use PASV."),
        "PWD": ("no-pwd", "550 PWD not allowed."),
        "MKD": ("no-mkd", "550 Create directory operation failed."),
        "DELE": ("no-dele", "550 Delete operation failed."),
    }

    def refusing(command, fault, reply):
        inherited = getattr(FTPHandler, "ftp_" + command)

        def handle(self, arg):
            if fault in faults:
                return self.respond(reply)
            return inherited(self, arg)
        return handle

    for command, (fault_name, reply) in refusals.items():
        setattr(Handler, "ftp_" + command, refusing(command, fault_name, reply))

    base = data
    if config["read_limit"]:
        class Throttled(ThrottledDTPHandler, data):
            read_limit = config["read_limit"]
        base = Throttled

    class FaultyDTP(base):
        def handle_read(self):
            super().handle_read()
            if stall_at and self.receive and not self._closed and self.tot_bytes_received >= stall_at:
                # Reads no more, closes nothing: the client's sends fill the buffers and block.
                record(stalled=self.file_obj.name, at=self.tot_bytes_received)
                self.del_channel()
                return
            if cut_at and self.receive and not self._closed and self.tot_bytes_received >= cut_at:
                record(cut=self.file_obj.name, at=self.tot_bytes_received)
                # A reset, as a broken line or a dying middlebox leaves it.
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
                self.close()
        # pyftpdlib calls handle_read_event, an alias made in its own class body
        handle_read_event = handle_read

        def close(self):
            whole = self.receive and not self._closed and self.file_obj is not None and self.transfer_finished
            if whole and ("short" in faults or "long" in faults):
                self.file_obj.flush()
                size = os.path.getsize(self.file_obj.name)
                if "short" in faults:
                    self.file_obj.truncate(size // 2)
                else:
                    self.file_obj.write(b"\0" * 100)
                self.file_obj.flush()
                record(resized=self.file_obj.name, kept=os.path.getsize(self.file_obj.name))
            discard = "552" in faults and self.receive and not self._closed and self.file_obj is not None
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
    server = FTPServer((config["address"], config["port"]), Handler)
    signal.signal(signal.SIGTERM, lambda *a: server.close_all())
    print("ready", flush=True)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    _serve(json.loads(sys.argv[1]))
