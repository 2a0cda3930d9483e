"""Calibrated frames of the kit's thermal cameras as numpy arrays.

    import numpy, thermalcapture
    with thermalcapture.Camera(virtual=True) as camera:
        for frame in camera:
            print(frame.counter, numpy.nanmax(frame.celsius))

A thin layer over the kit's capture library, libthermalcapture, through ctypes. The library is
looked for as $THERMALCAPTURE_LIBRARY when that is set, then next to this module, then as the
installed libthermalcapture.so.1. Every failed call raises ThermalCaptureError with the kit's
result code and message.
"""

import ctypes
import os

import numpy

__all__ = ["Camera", "Frame", "ThermalCaptureError", "FLAG_OPEN", "FLAG_CLOSED", "FLAG_OPENING",
           "FLAG_CLOSING", "FLAG_ERROR", "OK", "E_INVALIDARG", "E_NOCAMERA", "E_TIMEOUT", "E_UNPLUGGED",
           "E_FROZEN", "E_CLOSED", "E_FAIL"]

# The library's result codes.
OK = 0
E_INVALIDARG = -1
E_NOCAMERA = -2
E_TIMEOUT = -3
E_UNPLUGGED = -4
E_FROZEN = -5
E_CLOSED = -6
E_FAIL = -7

# The shutter flag's states in Frame.flag_state.
FLAG_OPEN, FLAG_CLOSED, FLAG_OPENING, FLAG_CLOSING, FLAG_ERROR = range(5)

_SONAME = "libthermalcapture.so.1"


class ThermalCaptureError(Exception):
    """A failed call: `code` is the library's result code, `message` its words."""

    def __init__(self, code, message):
        super().__init__(f"{message} ({code})")
        self.code = code
        self.message = message


class _Options(ctypes.Structure):
    _fields_ = [("serial", ctypes.c_uint32), ("virtual_camera", ctypes.c_int), ("fov", ctypes.c_int32),
                ("range_min", ctypes.c_float), ("range_max", ctypes.c_float), ("auto_flag", ctypes.c_int),
                ("real_time", ctypes.c_int), ("config_dir", ctypes.c_char_p), ("cali_dir", ctypes.c_char_p),
                ("virtual_width", ctypes.c_uint32)]


class _FrameInfo(ctypes.Structure):
    _fields_ = [("timestamp", ctypes.c_int64), ("counter", ctypes.c_uint32), ("flag_state", ctypes.c_int32),
                ("temp_chip", ctypes.c_float), ("temp_flag", ctypes.c_float), ("temp_housing", ctypes.c_float)]


def _load():
    override = os.environ.get("THERMALCAPTURE_LIBRARY")
    if override:
        return ctypes.CDLL(override)
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _SONAME)
    return ctypes.CDLL(beside if os.path.exists(beside) else _SONAME)


def _declare(lib):
    handle = ctypes.c_void_p
    floats = numpy.ctypeslib.ndpointer(numpy.float32, flags="C_CONTIGUOUS")
    words = numpy.ctypeslib.ndpointer(numpy.uint16, flags="C_CONTIGUOUS")
    signatures = {
        "tcap_default_options": (None, [ctypes.POINTER(_Options)]),
        "tcap_open": (ctypes.c_int, [ctypes.POINTER(_Options), ctypes.POINTER(handle)]),
        "tcap_width": (ctypes.c_uint32, [handle]),
        "tcap_height": (ctypes.c_uint32, [handle]),
        "tcap_frame_rate": (ctypes.c_double, [handle]),
        "tcap_read": (ctypes.c_int, [handle, ctypes.c_int, floats, words, ctypes.c_void_p, ctypes.c_void_p,
                                     ctypes.POINTER(_FrameInfo)]),
        "tcap_flag_cycle": (ctypes.c_int, [handle]),
        "tcap_close": (None, [handle]),
        "tcap_error_message": (ctypes.c_char_p, [handle]),
        "tcap_virtual_unplug_after": (ctypes.c_int, [handle, ctypes.c_double]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


_lib = _declare(_load())


class Frame:
    """One calibrated frame: `celsius` (float32, height x width, NaN where a pixel has no valid
    temperature), `centikelvin` (uint16, hundredths of a kelvin, 0 where invalid), `raw` (uint16, the
    sensor words, or None when not asked for), and its metadata: `timestamp` (the camera's frame time,
    100 ns units), `counter`, `flag_state` (FLAG_OPEN ...), `temp_chip`, `temp_flag`, `temp_housing`
    (degrees C, -100 when not available)."""

    def __init__(self, celsius, centikelvin, raw, info):
        self.celsius = celsius
        self.centikelvin = centikelvin
        self.raw = raw
        self.timestamp = info.timestamp
        self.counter = info.counter
        self.flag_state = info.flag_state
        self.temp_chip = info.temp_chip
        self.temp_flag = info.temp_flag
        self.temp_housing = info.temp_housing


class Camera:
    """A camera: `serial` (0: the first found) or `virtual=True` (the kit's built-in virtual camera),
    the optics' field of view `fov` in degrees (0: the calibration's first) and the temperature
    `range` as (min, max) in degrees C (None: the first range of the optics). `auto_flag` runs a flag
    cycle when the camera's temperatures move; `real_time=False` lets the virtual camera deliver
    frames as fast as they are read, and `virtual_width` (160, 382 or 640; 0: 160) chooses the size of
    its image. `config_dir` and `cali_dir` name where the camera's files are.
    Iterating yields frames until the camera fails, which raises ThermalCaptureError."""

    def __init__(self, serial=0, virtual=False, fov=0, range=None, auto_flag=True, real_time=True,
                 config_dir=None, cali_dir=None, virtual_width=0):
        self._handle = None
        options = _Options()
        _lib.tcap_default_options(ctypes.byref(options))
        if not isinstance(serial, int) or not 0 <= serial <= 0xFFFFFFFF:
            raise ThermalCaptureError(E_INVALIDARG, f"serial {serial!r} is not a camera's serial number")
        if not isinstance(virtual_width, int) or not 0 <= virtual_width <= 0xFFFFFFFF:
            raise ThermalCaptureError(E_INVALIDARG, f"virtual_width {virtual_width!r} is not an image width")
        if not isinstance(fov, int) or not -2**31 <= fov < 2**31:
            raise ThermalCaptureError(E_INVALIDARG, f"field of view {fov!r} is not a whole number of degrees")
        low, high = (0.0, 0.0) if range is None else range
        options.serial = serial
        options.virtual_camera = 1 if virtual else 0
        options.fov = fov
        options.range_min = float(low)
        options.range_max = float(high)
        options.auto_flag = 1 if auto_flag else 0
        options.real_time = 1 if real_time else 0
        options.virtual_width = virtual_width
        # Kept referenced until the open is over.
        directories = [os.fsencode(d) if d is not None else None for d in (config_dir, cali_dir)]
        options.config_dir, options.cali_dir = directories
        handle = ctypes.c_void_p()
        result = _lib.tcap_open(ctypes.byref(options), ctypes.byref(handle))
        if result != OK:
            raise ThermalCaptureError(result, _lib.tcap_error_message(None).decode(errors="replace"))
        self._handle = handle
        self.width = _lib.tcap_width(handle)
        self.height = _lib.tcap_height(handle)
        self.frame_rate = _lib.tcap_frame_rate(handle)

    def _open_handle(self):
        if self._handle is None:
            raise ThermalCaptureError(E_CLOSED, "the camera is closed")
        return self._handle

    def _check(self, result):
        if result != OK:
            raise ThermalCaptureError(result, _lib.tcap_error_message(self._handle).decode(errors="replace"))

    def read(self, timeout_ms=1000, raw=True):
        """The next frame, waiting at most timeout_ms (negative: as long as the camera may stay
        silent); E_TIMEOUT when none came in time."""
        handle = self._open_handle()
        if not isinstance(timeout_ms, int) or not -2**31 <= timeout_ms < 2**31:
            raise ThermalCaptureError(E_INVALIDARG, f"timeout {timeout_ms!r} is not a whole number of ms")
        shape = (self.height, self.width)
        celsius = numpy.empty(shape, numpy.float32)
        centikelvin = numpy.empty(shape, numpy.uint16)
        words = numpy.empty(shape, numpy.uint16) if raw else None
        info = _FrameInfo()
        self._check(_lib.tcap_read(handle, timeout_ms, celsius, centikelvin,
                                   words.ctypes.data if raw else None, None, ctypes.byref(info)))
        return Frame(celsius, centikelvin, words, info)

    def __iter__(self):
        while True:
            try:
                yield self.read(timeout_ms=-1)
            except ThermalCaptureError as error:
                # A slow frame is waited for; a camera that is gone ends the wait by itself.
                if error.code != E_TIMEOUT:
                    raise

    def flag_cycle(self):
        """Closes and opens the shutter flag; the frames of the cycle show the picture before it."""
        self._check(_lib.tcap_flag_cycle(self._open_handle()))

    def unplug_virtual(self, after_seconds=0.0):
        """The virtual camera only: pulls its cable after the given time, as a test of what a
        program does then."""
        self._check(_lib.tcap_virtual_unplug_after(self._open_handle(), float(after_seconds)))

    def close(self):
        """Closes the camera; later calls raise E_CLOSED. Closing twice does nothing."""
        if self._handle is not None:
            _lib.tcap_close(self._handle)
            self._handle = None

    def __enter__(self):
        self._open_handle()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        self.close()
