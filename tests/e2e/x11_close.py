"""Asks a top-level X11 window to close, as a window manager does (WM_DELETE_WINDOW)."""

import ctypes

_x = ctypes.cdll.LoadLibrary("libX11.so.6")
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XInternAtom.restype = ctypes.c_ulong
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XQueryTree.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
_x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
_x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XFree.argtypes = [ctypes.c_void_p]


class _ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(title):
    """Sends the close request to every top-level window named `title`; returns how many."""
    display = _x.XOpenDisplay(None)
    if not display:
        raise AssertionError("no X display")
    try:
        root = _x.XDefaultRootWindow(display)
        parent, root_out = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        _x.XQueryTree(display, root, ctypes.byref(root_out), ctypes.byref(parent),
                      ctypes.byref(children), ctypes.byref(count))
        protocols = _x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete = _x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        sent = 0
        for i in range(count.value):
            name = ctypes.c_char_p()
            if _x.XFetchName(display, children[i], ctypes.byref(name)) and name.value:
                matches = name.value.decode(errors="replace") == title
                _x.XFree(name)
                if matches:
                    event = _Event()
                    event.message.type = 33  # ClientMessage
                    event.message.window = children[i]
                    event.message.message_type = protocols
                    event.message.format = 32
                    event.message.data[0] = delete
                    _x.XSendEvent(display, children[i], 0, 0, ctypes.byref(event))
                    sent += 1
        if children:
            _x.XFree(children)
        _x.XFlush(display)
        return sent
    finally:
        _x.XCloseDisplay(display)
