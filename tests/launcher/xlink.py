"""A connection of the test's own to its X display: what a window shows, and keys pressed and
released, each in one round trip. A look through xwd and convert, or a key through xdotool, starts
processes that take tens of milliseconds, more on a loaded machine; a key held until the window
shows its effect has to be released sooner than that (see launcher_wine.py). For the same reason a
look can take just the part of the window a check reads: the whole of a 520 x 550 window is over
a megabyte through the socket, some 10 ms on an idle machine and hundreds on a loaded one, where a
small part takes a tenth of a millisecond.

libX11 and libXtst come with xdotool.
"""
import ctypes

_x11 = ctypes.CDLL("libX11.so.6")
_xtst = ctypes.CDLL("libXtst.so.6")

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.c_void_p]
_x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
    [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# Xlib's default handler ends the process on any error; a window that goes away while it is looked
# at (Wine drops windows as it starts and ends) is no reason to. A failed look returns None.
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x11.XSetErrorHandler(_ignore_errors)

_Z_PIXMAP = 2
_ALL_PLANES = 0xFFFFFFFF


class _Image(ctypes.Structure):
    """The leading fields of Xlib's XImage."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class XLink:
    def __init__(self, display_name):
        self.display = _x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise OSError("cannot open X display %s" % display_name)

    def close(self):
        if self.display:
            _x11.XCloseDisplay(self.display)
            self.display = None

    def size(self, window):
        """(width, height) of the window; None while it cannot be read."""
        root = ctypes.c_ulong()
        x, y = ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not _x11.XGetGeometry(self.display, window, root, x, y, width, height, border, depth):
            return None
        return width.value, height.value

    def pixels(self, window, area=None):
        """(width, height, row length, pixels) of the window, or of its part `area` (left, top,
        width, height), 4 bytes a pixel: blue, green, red, unused; None while it cannot be read
        (also when the part is not wholly inside the window)."""
        if area:
            left, top, width, height = area
        else:
            size = self.size(window)
            if not size:
                return None
            left, top = 0, 0
            width, height = size
        address = _x11.XGetImage(self.display, window, left, top, width, height, _ALL_PLANES, _Z_PIXMAP)
        if not address:
            return None
        try:
            image = _Image.from_address(address)
            # How Xvfb keeps a pixel of its 24-bit screens.
            if (image.bits_per_pixel, image.byte_order, image.red_mask, image.green_mask,
                    image.blue_mask) != (32, 0, 0xFF0000, 0xFF00, 0xFF):
                raise OSError("unexpected pixel layout: %d bits, masks %x %x %x"
                              % (image.bits_per_pixel, image.red_mask, image.green_mask, image.blue_mask))
            return width, height, image.bytes_per_line, ctypes.string_at(image.data, image.bytes_per_line * height)
        finally:
            _x11.XDestroyImage(address)

    def keycode(self, keysym):
        code = _x11.XKeysymToKeycode(self.display, _x11.XStringToKeysym(keysym.encode()))
        if not code:
            raise OSError("no key for %s" % keysym)
        return code

    def key(self, keysym, down):
        """Presses or releases a key; the server has taken the event when this returns."""
        _xtst.XTestFakeKeyEvent(self.display, self.keycode(keysym), 1 if down else 0, 0)
        _x11.XSync(self.display, 0)

    def stroke(self, keysym):
        """Presses and releases a key in one request to the server, so the window's client gets
        both events together rather than the release after another wait of its own."""
        code = self.keycode(keysym)
        _xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        _xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        _x11.XSync(self.display, 0)
