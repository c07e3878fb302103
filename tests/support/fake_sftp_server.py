#!/usr/bin/env python3
"""A small SFTP version 3 server on standard input and output, serving the real file system as the
login that runs it, for tests of the client against servers that differ from OpenSSH's.

Options:
  --limits-ext VERSION   announce limits@openssh.com with this version text (none: not announced)
  --limits P,R,W,H       the four numbers of the limits reply (packet, read, write, handles)
  --read-cap N           answer at most N bytes to any READ, whatever was asked
  --write-cap N          refuse a WRITE that carries more than N bytes
  --log FILE             append one line per request: its type and, for READ and WRITE, the length
  --stall-open WORD      on an OPEN of a path holding WORD, answer nothing more (as OpenSSH's
                         sftp-server does while its open of a FIFO waits) until standard input ends
  --trickle-stat WORD    send the answer to a STAT of a path holding WORD a byte every 50 ms, as
                         a large answer comes over a slow link
"""
import argparse
import os
import stat
import struct
import sys
import time

INIT, VERSION, OPEN, CLOSE, READ, WRITE = 1, 2, 3, 4, 5, 6
OPENDIR, READDIR, MKDIR, REALPATH, STAT = 11, 12, 14, 16, 17
STATUS, HANDLE, DATA, NAME, ATTRS = 101, 102, 103, 104, 105
EXTENDED, EXTENDED_REPLY = 200, 201
OK, EOF, NO_SUCH_FILE, PERMISSION_DENIED, FAILURE, UNSUPPORTED = 0, 1, 2, 3, 4, 8

args = argparse.ArgumentParser()
args.add_argument("--limits-ext")
args.add_argument("--limits", default="0,0,0,0")
args.add_argument("--read-cap", type=int, default=0)
args.add_argument("--write-cap", type=int, default=0)
args.add_argument("--log")
args.add_argument("--stall-open")
args.add_argument("--trickle-stat")
opts = args.parse_args()

stdin = sys.stdin.buffer
stdout = sys.stdout.buffer
handles = {}
next_handle = 0


def log(line):
    if opts.log:
        with open(opts.log, "a") as f:
            f.write(line + "\n")


def read_exact(n):
    data = b""
    while len(data) < n:
        more = stdin.read(n - len(data))
        if not more:
            sys.exit(0)
        data += more
    return data


def send(kind, body):
    stdout.write(struct.pack(">IB", len(body) + 1, kind) + body)
    stdout.flush()


def string(b):
    return struct.pack(">I", len(b)) + b


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def u32(self):
        (v,) = struct.unpack_from(">I", self.data, self.pos)
        self.pos += 4
        return v

    def u64(self):
        (v,) = struct.unpack_from(">Q", self.data, self.pos)
        self.pos += 8
        return v

    def string(self):
        n = self.u32()
        s = self.data[self.pos:self.pos + n]
        self.pos += n
        return s


def attrs(st):
    return struct.pack(">IQIIIII", 0x1 | 0x2 | 0x4 | 0x8, st.st_size, st.st_uid, st.st_gid,
                       st.st_mode, int(st.st_atime), int(st.st_mtime))


def status(rid, code, message=""):
    send(STATUS, struct.pack(">II", rid, code) + string(message.encode()) + string(b""))


def os_status(rid, error):
    code = {2: NO_SUCH_FILE, 13: PERMISSION_DENIED}.get(error.errno, FAILURE)
    status(rid, code, error.strerror or "failure")


def new_handle(value):
    global next_handle
    next_handle += 1
    key = b"h%d" % next_handle
    handles[key] = value
    return key


def serve(kind, rid, r):
    if kind == REALPATH:
        path = os.path.realpath(r.string().decode() or ".")
        send(NAME, struct.pack(">II", rid, 1) + string(path.encode()) + string(path.encode()) +
             struct.pack(">I", 0))
    elif kind == STAT:
        path = r.string()
        body = struct.pack(">I", rid) + attrs(os.stat(path))
        if opts.trickle_stat and opts.trickle_stat.encode() in path:
            packet = struct.pack(">IB", len(body) + 1, ATTRS) + body
            for at in range(len(packet)):
                stdout.write(packet[at:at + 1])
                stdout.flush()
                time.sleep(0.05)
        else:
            send(ATTRS, body)
    elif kind == MKDIR:
        os.mkdir(r.string())
        status(rid, OK)
    elif kind == OPEN:
        path, pflags = r.string(), r.u32()
        if opts.stall_open and opts.stall_open.encode() in path:
            log("open stalled")
            while True:
                read_exact(1)
        flags = os.O_RDWR if pflags & 3 == 3 else os.O_WRONLY if pflags & 2 else os.O_RDONLY
        flags |= (os.O_CREAT if pflags & 0x08 else 0) | (os.O_TRUNC if pflags & 0x10 else 0)
        send(HANDLE, struct.pack(">I", rid) + string(new_handle(os.open(path, flags, 0o644))))
    elif kind == OPENDIR:
        path = r.string()
        names = os.listdir(path)
        send(HANDLE, struct.pack(">I", rid) + string(new_handle([path, [b".", b".."] + names])))
    elif kind == READDIR:
        path, names = handles[r.string()]
        if not names:
            return status(rid, EOF, "End of file")
        batch, names[:] = names[:50], names[50:]
        body = struct.pack(">II", rid, len(batch))
        for name in batch:
            body += string(name) + string(name) + attrs(os.lstat(os.path.join(path, name)))
        send(NAME, body)
    elif kind == CLOSE:
        value = handles.pop(r.string())
        if isinstance(value, int):
            os.close(value)
        status(rid, OK)
    elif kind == READ:
        fd, offset, length = handles[r.string()], r.u64(), r.u32()
        log("read %d" % length)
        if opts.read_cap:
            length = min(length, opts.read_cap)
        data = os.pread(fd, length, offset)
        if not data:
            return status(rid, EOF, "End of file")
        send(DATA, struct.pack(">I", rid) + string(data))
    elif kind == WRITE:
        fd, offset, data = handles[r.string()], r.u64(), r.string()
        log("write %d" % len(data))
        if opts.write_cap and len(data) > opts.write_cap:
            return status(rid, FAILURE, "write larger than the limit")
        os.pwrite(fd, data, offset)
        status(rid, OK)
    elif kind == EXTENDED:
        name = r.string()
        log("extended " + name.decode())
        if name == b"limits@openssh.com" and opts.limits_ext is not None:
            numbers = [int(x) for x in opts.limits.split(",")]
            send(EXTENDED_REPLY, struct.pack(">IQQQQ", rid, *numbers))
        else:
            status(rid, UNSUPPORTED, "unsupported")
    else:
        status(rid, UNSUPPORTED, "unsupported")


def main():
    while True:
        (length,) = struct.unpack(">I", read_exact(4))
        packet = read_exact(length)
        kind = packet[0]
        if kind == INIT:
            log("init")
            ext = b""
            if opts.limits_ext is not None:
                ext = string(b"limits@openssh.com") + string(opts.limits_ext.encode())
            send(VERSION, struct.pack(">I", 3) + ext)
            continue
        r = Reader(packet[1:])
        rid = r.u32()
        try:
            serve(kind, rid, r)
        except OSError as error:
            os_status(rid, error)
        except (KeyError, IndexError, struct.error) as error:
            status(rid, FAILURE, "bad request: %r" % error)


main()
