"""The X11 side of the end-to-end test: what a window manager and a user do to the top-level
windows (close requests, keys, pointer drags), through Xlib and the XTest extension."""

import ctypes
import time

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
_x.XKeysymToKeycode.restype = ctypes.c_ubyte
_x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
_x.XTranslateCoordinates.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
_x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
    ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
_xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_ulong]

# A window can go away between listing the windows and reading its name (the quit question
# closing, say); Xlib's default error handler would end the whole test for that, so an error only
# makes that one call fail.
_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ErrorHandler(lambda display, event: 0)
_x.XSetErrorHandler.argtypes = [_ErrorHandler]
_x.XSetErrorHandler(_ignore_errors)

KEY_RETURN = 0xFF0D
KEY_ESCAPE = 0xFF1B


class _ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


class _Display:
    def __enter__(self):
        self.display = _x.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("no X display")
        return self.display

    def __exit__(self, *exc):
        _x.XCloseDisplay(self.display)


def _windows(display, title):
    """The top-level windows named `title` (without a window manager they are the root's children)."""
    root = _x.XDefaultRootWindow(display)
    parent, root_out = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    _x.XQueryTree(display, root, ctypes.byref(root_out), ctypes.byref(parent),
                  ctypes.byref(children), ctypes.byref(count))
    found = [children[i] for i in range(count.value) if _name(display, children[i]) == title]
    if children:
        _x.XFree(children)
    return found


def _name(display, window):
    """The window's title: GTK's UTF-8 _NET_WM_NAME, else WM_NAME (which holds Latin-1 text only,
    so a title with other characters, such as a dialog's quotation marks, is not read from it)."""
    net_name = _x.XInternAtom(display, b"_NET_WM_NAME", 0)
    utf8 = _x.XInternAtom(display, b"UTF8_STRING", 0)
    kind, size, length, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ubyte)()
    if _x.XGetWindowProperty(display, window, net_name, 0, 4096, 0, utf8, ctypes.byref(kind),
                             ctypes.byref(size), ctypes.byref(length), ctypes.byref(left),
                             ctypes.byref(data)) == 0 and data:
        text = ctypes.string_at(data, length.value).decode(errors="replace")
        _x.XFree(data)
        if text:
            return text
    name = ctypes.c_char_p()
    text = None
    if _x.XFetchName(display, window, ctypes.byref(name)) and name.value:
        text = name.value.decode(errors="replace")
        _x.XFree(name)
    return text


def close_window(title):
    """Sends the close request to every top-level window named `title`; returns how many."""
    with _Display() as display:
        protocols = _x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete = _x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        windows = _windows(display, title)
        for window in windows:
            event = _Event()
            event.message.type = 33  # ClientMessage
            event.message.window = window
            event.message.message_type = protocols
            event.message.format = 32
            event.message.data[0] = delete
            _x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        _x.XFlush(display)
        return len(windows)


def window_ids(title):
    """The X ids of the top-level windows named `title`."""
    with _Display() as display:
        return list(_windows(display, title))


def window_shown(title):
    with _Display() as display:
        return len(_windows(display, title)) > 0


def window_origin(title):
    """Where the first window named `title` sits on the screen, or None."""
    with _Display() as display:
        windows = _windows(display, title)
        if not windows:
            return None
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        _x.XTranslateCoordinates(display, windows[0], _x.XDefaultRootWindow(display), 0, 0,
                                 ctypes.byref(x), ctypes.byref(y), ctypes.byref(child))
        return x.value, y.value


def press_key(title, keysym):
    """Gives the window named `title` the keyboard focus and presses one key in it."""
    with _Display() as display:
        windows = _windows(display, title)
        if not windows:
            raise AssertionError(f"no window {title!r}")
        _x.XSetInputFocus(display, windows[0], 1, 0)  # RevertToPointerRoot, CurrentTime
        _x.XSync(display, 0)
        time.sleep(0.3)
        code = _x.XKeysymToKeycode(display, keysym)
        _xtst.XTestFakeKeyEvent(display, code, 1, 0)
        _xtst.XTestFakeKeyEvent(display, code, 0, 0)
        _x.XSync(display, 0)


KEY_TAB = 0xFF09
KEY_SHIFT = 0xFFE1
# Characters whose key needs Shift on the usual layouts; their keysyms are their Latin-1 codes.
_SHIFTED = set('~!@#$%^&*()_+{}|:"<>?') | set("ABCDEFGHIJKLMNOPQRSTUVWXYZ")


def type_keys(title, keys):
    """Gives the window named `title` the keyboard focus once, then presses each key in turn:
    an item is a keysym (int) or a string typed character by character."""
    with _Display() as display:
        windows = _windows(display, title)
        if not windows:
            raise AssertionError(f"no window {title!r}")
        _x.XSetInputFocus(display, windows[0], 1, 0)
        _x.XSync(display, 0)
        time.sleep(0.3)
        shift = _x.XKeysymToKeycode(display, KEY_SHIFT)
        for item in keys:
            for keysym in [item] if isinstance(item, int) else [ord(c) for c in item]:
                shifted = chr(keysym) in _SHIFTED if keysym < 0x100 else False
                code = _x.XKeysymToKeycode(display, keysym)
                if shifted:
                    _xtst.XTestFakeKeyEvent(display, shift, 1, 0)
                _xtst.XTestFakeKeyEvent(display, code, 1, 0)
                _xtst.XTestFakeKeyEvent(display, code, 0, 0)
                if shifted:
                    _xtst.XTestFakeKeyEvent(display, shift, 0, 0)
                _x.XSync(display, 0)
                time.sleep(0.02)


def drag_pointer(x, y, dx, dy, steps=10):
    """Presses the first button at (x, y) on the screen, moves by (dx, dy) and lets go."""
    with _Display() as display:
        _xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        _x.XSync(display, 0)
        time.sleep(0.2)
        _xtst.XTestFakeButtonEvent(display, 1, 1, 0)
        _x.XSync(display, 0)
        time.sleep(0.5)  # the page asks the shell to take over the move
        for step in range(1, steps + 1):
            _xtst.XTestFakeMotionEvent(display, -1, x + dx * step // steps, y + dy * step // steps, 0)
            _x.XSync(display, 0)
            time.sleep(0.05)
        _xtst.XTestFakeButtonEvent(display, 1, 0, 0)
        _x.XSync(display, 0)


def move_pointer(x, y):
    """Moves the pointer to (x, y) on the screen; the X server has taken the move on return."""
    with _Display() as display:
        _xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        _x.XSync(display, 0)


def press_button(down):
    """Presses (or lets go of) the first pointer button where the pointer is."""
    with _Display() as display:
        _xtst.XTestFakeButtonEvent(display, 1, 1 if down else 0, 0)
        _x.XSync(display, 0)


def scroll_wheel(x, y, clicks):
    """Turns the mouse wheel at (x, y) on the screen: `clicks` steps down (up when negative)."""
    with _Display() as display:
        _xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        _x.XSync(display, 0)
        button = 5 if clicks > 0 else 4
        for _ in range(abs(clicks)):
            _xtst.XTestFakeButtonEvent(display, button, 1, 0)
            _xtst.XTestFakeButtonEvent(display, button, 0, 0)
            _x.XSync(display, 0)
            time.sleep(0.05)
