"""The capture library, libthermalcapture, as ctypes sees it: its records and the signatures of its
functions. The library is looked for as $THERMALCAPTURE_LIBRARY when that is set, then next to
this module, then as the installed libthermalcapture.so.1."""

import ctypes
import os

import numpy

SONAME = "libthermalcapture.so.1"

# The library's result codes.
OK = 0
E_INVALIDARG = -1
E_NOCAMERA = -2
E_TIMEOUT = -3
E_UNPLUGGED = -4
E_FROZEN = -5
E_CLOSED = -6
E_FAIL = -7
E_BUSY = -8
E_END = -9

MAX_AREAS = 64
ALARM_QUEUE = 64
MAX_POINTS = 4096


class Options(ctypes.Structure):
    _fields_ = [("serial", ctypes.c_uint32), ("virtual_camera", ctypes.c_int), ("fov", ctypes.c_int32),
                ("range_min", ctypes.c_float), ("range_max", ctypes.c_float), ("auto_flag", ctypes.c_int),
                ("real_time", ctypes.c_int), ("config_dir", ctypes.c_char_p), ("cali_dir", ctypes.c_char_p),
                ("virtual_width", ctypes.c_uint32)]


class FrameInfo(ctypes.Structure):
    _fields_ = [("timestamp", ctypes.c_int64), ("counter", ctypes.c_uint32), ("flag_state", ctypes.c_int32),
                ("temp_chip", ctypes.c_float), ("temp_flag", ctypes.c_float), ("temp_housing", ctypes.c_float)]


class Rect(ctypes.Structure):
    _fields_ = [("left", ctypes.c_int32), ("top", ctypes.c_int32), ("right", ctypes.c_int32),
                ("bottom", ctypes.c_int32)]


class AreaConfig(ctypes.Structure):
    _fields_ = [("rect", Rect), ("mode", ctypes.c_int32), ("frames", ctypes.c_int32),
                ("mask", ctypes.POINTER(ctypes.c_uint8)), ("alarm_above", ctypes.c_float),
                ("alarm_below", ctypes.c_float), ("hysteresis", ctypes.c_float)]


class AreaValue(ctypes.Structure):
    _fields_ = [("value", ctypes.c_float), ("min", ctypes.c_float), ("mean", ctypes.c_float),
                ("max", ctypes.c_float), ("timestamp", ctypes.c_int64), ("alarm", ctypes.c_int32)]


class AlarmEvent(ctypes.Structure):
    _fields_ = [("area", ctypes.c_int32), ("state", ctypes.c_int32), ("value", ctypes.c_float),
                ("timestamp", ctypes.c_int64)]


class Spot(ctypes.Structure):
    _fields_ = [("found", ctypes.c_int32), ("x", ctypes.c_int32), ("y", ctypes.c_int32), ("celsius", ctypes.c_float)]


class Geometry(ctypes.Structure):
    _fields_ = [("distortion", ctypes.c_double), ("rotation", ctypes.c_double), ("mirror", ctypes.c_int32),
                ("zoom", Rect)]


def _load():
    override = os.environ.get("THERMALCAPTURE_LIBRARY")
    if override:
        return ctypes.CDLL(override)
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), SONAME)
    return ctypes.CDLL(beside if os.path.exists(beside) else SONAME)


def _declare(lib):
    handle = ctypes.c_void_p
    floats = numpy.ctypeslib.ndpointer(numpy.float32, flags="C_CONTIGUOUS")
    words = numpy.ctypeslib.ndpointer(numpy.uint16, flags="C_CONTIGUOUS")
    pointer = ctypes.POINTER
    code = ctypes.c_int
    signatures = {
        "tcap_version": (ctypes.c_char_p, []),
        "tcap_default_options": (None, [pointer(Options)]),
        "tcap_open": (code, [pointer(Options), pointer(handle)]),
        "tcap_open_recording": (code, [ctypes.c_char_p, ctypes.c_int, pointer(handle)]),
        "tcap_width": (ctypes.c_uint32, [handle]),
        "tcap_height": (ctypes.c_uint32, [handle]),
        "tcap_frame_rate": (ctypes.c_double, [handle]),
        "tcap_serial": (ctypes.c_uint32, [handle]),
        "tcap_read": (code, [handle, ctypes.c_int, floats, words, ctypes.c_void_p, ctypes.c_void_p,
                             pointer(FrameInfo)]),
        "tcap_frames_lost": (code, [handle, pointer(ctypes.c_uint32), pointer(ctypes.c_uint64)]),
        "tcap_flag_cycle": (code, [handle]),
        "tcap_close": (None, [handle]),
        "tcap_error_message": (ctypes.c_char_p, [handle]),
        "tcap_default_area": (None, [pointer(AreaConfig)]),
        "tcap_add_area": (code, [handle, pointer(AreaConfig), pointer(ctypes.c_int32)]),
        "tcap_change_area": (code, [handle, ctypes.c_int32, pointer(AreaConfig)]),
        "tcap_remove_area": (code, [handle, ctypes.c_int32]),
        "tcap_get_area": (code, [handle, ctypes.c_int32, pointer(AreaValue)]),
        "tcap_poll_alarms": (code, [handle, pointer(AlarmEvent), ctypes.c_int32]),
        "tcap_alarms_lost": (ctypes.c_uint64, [handle]),
        "tcap_set_points": (code, [handle, pointer(ctypes.c_float), ctypes.c_int32]),
        "tcap_get_points": (code, [handle, pointer(ctypes.c_float), ctypes.c_int32]),
        "tcap_set_spot_search": (code, [handle, ctypes.c_uint32]),
        "tcap_set_spot_window": (code, [handle, ctypes.c_float, ctypes.c_float]),
        "tcap_set_spot_excludes": (code, [handle, pointer(Rect), ctypes.c_int32]),
        "tcap_get_spots": (code, [handle, pointer(Spot), pointer(Spot)]),
        "tcap_set_spot_markers": (code, [handle, ctypes.c_int]),
        "tcap_set_emissivity": (code, [handle, ctypes.c_float, ctypes.c_float]),
        "tcap_get_emissivity": (code, [handle, pointer(ctypes.c_float), pointer(ctypes.c_float)]),
        "tcap_set_palette": (code, [handle, ctypes.c_char_p]),
        "tcap_set_colour_range": (code, [handle, ctypes.c_int32, ctypes.c_float, ctypes.c_float]),
        "tcap_get_colour_range": (code, [handle, pointer(ctypes.c_int32), pointer(ctypes.c_float),
                                         pointer(ctypes.c_float)]),
        "tcap_set_geometry": (code, [handle, pointer(Geometry)]),
        "tcap_get_geometry": (code, [handle, pointer(Geometry)]),
        "tcap_virtual_unplug_after": (code, [handle, ctypes.c_double]),
        "tcap_virtual_drop_frames": (code, [handle, ctypes.c_uint32]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


lib = _declare(_load())
