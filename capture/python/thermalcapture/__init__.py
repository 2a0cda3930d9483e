"""Calibrated frames of the kit's thermal cameras as numpy arrays, with the kit's analysis on them.

    import thermalcapture
    with thermalcapture.Camera(virtual=True) as camera:
        desk = camera.add_area((128, 90, 157, 95))
        camera.find_spots(size=3)
        for frame in camera:
            print(frame.counter, camera.hot_spot, desk.mean)

Camera.open_recording(path) opens a recording of imager_record in the same way: its frames, with
the same analysis on them, until the recording ends.

A thin layer over the kit's capture library, libthermalcapture, through ctypes (see _native for
where the library is looked for). Wrong arguments raise TypeError or ValueError; a camera that
fails raises ThermalCaptureError with the library's result code and message. A camera may be used
from several threads: its calls are taken one at a time, and close() waits for a read in
progress.
"""

from __future__ import annotations

import collections.abc
import ctypes
import enum
import math
import numbers
import os
import threading
from typing import Iterator, NamedTuple, Optional, Sequence, Tuple, Union

import numpy

from . import _native
from ._native import (OK, E_INVALIDARG, E_NOCAMERA, E_TIMEOUT, E_UNPLUGGED, E_FROZEN, E_CLOSED, E_FAIL,
                      E_BUSY, E_END)

__all__ = ["Camera", "Frame", "Area", "Spot", "AlarmEvent", "AlarmState", "ThermalCaptureError",
           "FLAG_OPEN", "FLAG_CLOSED", "FLAG_OPENING", "FLAG_CLOSING", "FLAG_ERROR", "OK", "E_INVALIDARG",
           "E_NOCAMERA", "E_TIMEOUT", "E_UNPLUGGED", "E_FROZEN", "E_CLOSED", "E_FAIL", "E_BUSY", "E_END",
           "__version__"]

_lib = _native.lib

__version__: str = _lib.tcap_version().decode()

# The shutter flag's states in Frame.flag_state.
FLAG_OPEN, FLAG_CLOSED, FLAG_OPENING, FLAG_CLOSING, FLAG_ERROR = range(5)
_FLAG_NAMES = ("open", "closed", "opening", "closing", "error")

_AREA_MODES = {"min": 0, "mean": 1, "max": 2}
_RANGE_MODES = {"minmax": 1, "sigma": 2, "3sigma": 3}
_MIRRORS = ("none", "horizontal", "vertical", "both")

Rect = Tuple[int, int, int, int]


class ThermalCaptureError(Exception):
    """A camera that failed: `code` is the library's result code, `message` its words."""

    def __init__(self, code: int, message: str):
        super().__init__(f"{message} ({code})")
        self.code = code
        self.message = message


class AlarmState(enum.IntEnum):
    """The state of an area's alarm."""
    NONE = 0   # inside the limits
    ABOVE = 1  # the value rose above alarm_above
    BELOW = 2  # the value fell below alarm_below


class Spot(NamedTuple):
    """A hot or cold spot: the centre pixel of the square found and its mean temperature."""
    x: int
    y: int
    celsius: float


class AlarmEvent(NamedTuple):
    """A change of an area's alarm: the area's id, its new state, the value and frame time (100 ns)
    that changed it."""
    area: int
    state: AlarmState
    value: float
    timestamp: int


class AreaValue(NamedTuple):
    """An area's latest measurement in degrees C (NaN before the first), its frame time (100 ns)
    and its alarm state."""
    value: float
    min: float
    mean: float
    max: float
    timestamp: int
    alarm: AlarmState


# ---- Argument checks --------------------------------------------------------------------------------

def _integer(name: str, value, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number, not {value!r}")
    if not low <= value <= high:
        raise ValueError(f"{name} {value!r} is not {low} to {high}")
    return int(value)


def _real(name: str, value) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {value!r}")
    return float(value)


def _optional_real(name: str, value) -> float:
    return math.nan if value is None else _real(name, value)


def _pair(name: str, value, what: str) -> Tuple[float, float]:
    if isinstance(value, (str, bytes)) or not isinstance(value, collections.abc.Sequence) or len(value) != 2:
        raise TypeError(f"{name} must be {what}, not {value!r}")
    return _real(name, value[0]), _real(name, value[1])


def _rect(name: str, value) -> _native.Rect:
    if isinstance(value, (str, bytes)) or not isinstance(value, collections.abc.Sequence) or len(value) != 4:
        raise TypeError(f"{name} must be (left, top, right, bottom) in pixels, not {value!r}")
    return _native.Rect(*(_integer(name, v, -2**31, 2**31 - 1) for v in value))


def _choice(name: str, value, choices) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be one of {', '.join(map(repr, choices))}, not {value!r}")
    if value not in choices:
        raise ValueError(f"{name} {value!r} is not one of {', '.join(map(repr, choices))}")
    return value


class Frame:
    """One calibrated frame: `celsius` (float32, height x width, NaN where a pixel has no valid
    temperature), `centikelvin` (uint16, hundredths of a kelvin, 0 where invalid), `raw` (uint16, the
    sensor words, or None when not asked for or when the picture is rearranged), `rgb` (uint8,
    height x width x 3, the false colour picture, or None when not asked for), and its metadata:
    `timestamp` (the camera's frame time, 100 ns units), `counter` (of a recording: the frame's
    number in it, from 0), `flag_state` (FLAG_OPEN ...),
    `temp_chip`, `temp_flag`, `temp_housing` (degrees C, -100 when not available) and `lost` (frames
    the camera took before this one that never arrived)."""

    def __init__(self, celsius: numpy.ndarray, centikelvin: numpy.ndarray, raw: Optional[numpy.ndarray],
                 rgb: Optional[numpy.ndarray], info: _native.FrameInfo, lost: int):
        self.celsius = celsius
        self.centikelvin = centikelvin
        self.raw = raw
        self.rgb = rgb
        self.timestamp: int = info.timestamp
        self.counter: int = info.counter
        self.flag_state: int = info.flag_state
        self.temp_chip: float = info.temp_chip
        self.temp_flag: float = info.temp_flag
        self.temp_housing: float = info.temp_housing
        self.lost: int = lost

    def __repr__(self) -> str:
        height, width = self.celsius.shape
        flag = _FLAG_NAMES[self.flag_state] if 0 <= self.flag_state < len(_FLAG_NAMES) else self.flag_state
        return (f"<thermalcapture.Frame {width}x{height} counter={self.counter} "
                f"t={self.timestamp / 1e7:.3f}s flag={flag} lost={self.lost}>")


class Area:
    """A measurement area of a camera (see Camera.add_area): its minimum, mean and maximum
    temperature over its pixels and frames, `value` being the one of its mode, which its alarm
    watches. Each property reads the latest measurement (NaN before the first)."""

    def __init__(self, camera: Camera, area_id: int, config: dict):
        self._camera = camera
        self.id = area_id
        self._config = config

    @property
    def rect(self) -> Rect:
        return self._config["rect"]

    @property
    def mode(self) -> str:
        return self._config["mode"]

    def read(self) -> AreaValue:
        """The latest measurement, all of it from the same frames."""
        value = _native.AreaValue()
        self._camera._call(_lib.tcap_get_area, self.id, ctypes.byref(value))
        return AreaValue(value.value, value.min, value.mean, value.max, value.timestamp, AlarmState(value.alarm))

    @property
    def value(self) -> float:
        return self.read().value

    @property
    def min(self) -> float:
        return self.read().min

    @property
    def mean(self) -> float:
        return self.read().mean

    @property
    def max(self) -> float:
        return self.read().max

    @property
    def alarm(self) -> AlarmState:
        return self.read().alarm

    def change(self, **settings) -> None:
        """Changes some of the area's settings (the names of Camera.add_area); its measurement
        starts again."""
        unknown = set(settings) - set(self._config)
        if unknown:
            raise TypeError(f"change() got unknown settings {', '.join(sorted(unknown))}")
        config = dict(self._config, **settings)
        native, keep = Camera._area_config(**config)
        self._camera._call(_lib.tcap_change_area, self.id, ctypes.byref(native))
        del keep
        self._config = config

    def remove(self) -> None:
        """Removes the area from its camera."""
        self._camera._call(_lib.tcap_remove_area, self.id)

    def __repr__(self) -> str:
        return f"<thermalcapture.Area {self.id} {self.rect} {self.mode}>"


class Camera:
    """A camera: `serial` (0: the first found) or `virtual=True` (the kit's built-in virtual camera),
    the optics' field of view `fov` in degrees (0: the calibration's first) and the temperature
    `range` as (min, max) in degrees C (None: the first range of the optics). `auto_flag` runs a flag
    cycle when the camera's temperatures move; `real_time=False` lets the virtual camera deliver
    frames as fast as they are read, and `virtual_width` (160, 382 or 640; 0: 160) chooses the size of
    its image. `config_dir` and `cali_dir` name where the camera's files are.
    Iterating yields frames until the camera fails, which raises ThermalCaptureError (or, for a
    recording, until it ends). Camera.open_recording(path) opens a recording instead."""

    def __init__(self, serial: int = 0, virtual: bool = False, fov: int = 0,
                 range: Optional[Tuple[float, float]] = None, auto_flag: bool = True, real_time: bool = True,
                 config_dir: Optional[str] = None, cali_dir: Optional[str] = None, virtual_width: int = 0):
        self._start()
        options = _native.Options()
        _lib.tcap_default_options(ctypes.byref(options))
        options.serial = _integer("serial", serial, 0, 0xFFFFFFFF)
        options.virtual_width = _integer("virtual_width", virtual_width, 0, 0xFFFFFFFF)
        options.fov = _integer("fov", fov, 0, 2**31 - 1)
        low, high = (0.0, 0.0) if range is None else _pair("range", range, "(min, max) in degrees C")
        options.virtual_camera = 1 if virtual else 0
        options.range_min = low
        options.range_max = high
        options.auto_flag = 1 if auto_flag else 0
        options.real_time = 1 if real_time else 0
        # Kept referenced until the open is over.
        directories = [os.fsencode(d) if d is not None else None for d in (config_dir, cali_dir)]
        options.config_dir, options.cali_dir = directories
        handle = ctypes.c_void_p()
        result = _lib.tcap_open(ctypes.byref(options), ctypes.byref(handle))
        if result != OK:
            self._raise(result, _lib.tcap_error_message(None))
        self._handle = handle
        self._kind = " virtual" if virtual else ""

    @classmethod
    def open_recording(cls, path: Union[str, bytes, os.PathLike], real_time: bool = False) -> Camera:
        """A recording of imager_record (a .tirec file) opened as a camera, with every property
        and method of one: its frames come in order, each once, with the times and temperatures
        they were recorded with, as fast as they are read or, with `real_time`, at the recording's
        rate. Iterating ends with the recording; a read after its last frame raises
        ThermalCaptureError with E_END. A recording cut short plays its complete frames, a damaged
        frame is skipped (counted in `lost`); a file that is no playable recording raises
        ThermalCaptureError (E_NOCAMERA) with the reason. It has no flag to cycle."""
        if not isinstance(path, (str, bytes, os.PathLike)):
            raise TypeError(f"path must be the path of a recording, not {path!r}")
        camera = cls.__new__(cls)
        camera._start()
        handle = ctypes.c_void_p()
        result = _lib.tcap_open_recording(os.fsencode(path), 1 if real_time else 0, ctypes.byref(handle))
        if result != OK:
            cls._raise(result, _lib.tcap_error_message(None))
        camera._handle = handle
        camera._kind = f" recording {os.fsdecode(path)!r}"
        return camera

    def _start(self) -> None:
        self._handle = None
        self._kind = ""
        self._lock = threading.RLock()
        self._palette = "iron"
        self._surroundings: Optional[float] = None
        self._points: list = []
        self._markers = False

    # ---- The camera -------------------------------------------------------------------------------

    @staticmethod
    def _raise(result: int, message: bytes):
        words = message.decode(errors="replace") if message else "failure"
        if result == E_INVALIDARG:
            raise ValueError(words)
        raise ThermalCaptureError(result, words)

    def _open_handle(self):
        if self._handle is None:
            raise ThermalCaptureError(E_CLOSED, "the camera is closed")
        return self._handle

    def _call(self, function, *args) -> int:
        """Calls a function of the library with the camera, one thread at a time; a negative
        result raises."""
        with self._lock:
            handle = self._open_handle()
            result = function(handle, *args)
            if result < 0:
                self._raise(result, _lib.tcap_error_message(handle))
            return result

    def _query(self, function, *args):
        with self._lock:
            return function(self._open_handle(), *args)

    @property
    def width(self) -> int:
        """The picture's width (after rotation and zoom)."""
        return self._query(_lib.tcap_width)

    @property
    def height(self) -> int:
        return self._query(_lib.tcap_height)

    @property
    def frame_rate(self) -> float:
        return self._query(_lib.tcap_frame_rate)

    @property
    def serial(self) -> int:
        return self._query(_lib.tcap_serial)

    @property
    def frames_lost(self) -> int:
        """Frames the camera took that never arrived (gaps in its frame counter) since it opened."""
        total = ctypes.c_uint64()
        self._call(_lib.tcap_frames_lost, None, ctypes.byref(total))
        return total.value

    def read(self, timeout_ms: int = 1000, raw: bool = True, rgb: bool = False) -> Frame:
        """The next frame, waiting at most timeout_ms (negative: as long as the camera may stay
        silent); E_TIMEOUT when none came in time. `raw` asks for the sensor words (given only while
        the picture is not rearranged), `rgb` for the false colour picture."""
        timeout_ms = _integer("timeout_ms", timeout_ms, -2**31, 2**31 - 1)
        with self._lock:
            handle = self._open_handle()
            shape = (_lib.tcap_height(handle), _lib.tcap_width(handle))
            celsius = numpy.empty(shape, numpy.float32)
            centikelvin = numpy.empty(shape, numpy.uint16)
            words = numpy.empty(shape, numpy.uint16) if raw and self._sensor_picture(handle) else None
            colour = numpy.empty(shape + (3,), numpy.uint8) if rgb else None
            info = _native.FrameInfo()
            self._call(_lib.tcap_read, timeout_ms, celsius, centikelvin,
                       words.ctypes.data if words is not None else None,
                       colour.ctypes.data if colour is not None else None, ctypes.byref(info))
            lost = ctypes.c_uint32()
            self._call(_lib.tcap_frames_lost, ctypes.byref(lost), None)
            return Frame(celsius, centikelvin, words, colour, info, lost.value)

    @staticmethod
    def _sensor_picture(handle) -> bool:
        geometry = _native.Geometry()
        _lib.tcap_get_geometry(handle, ctypes.byref(geometry))
        z = geometry.zoom
        return (geometry.distortion == 0 and geometry.rotation % 360 == 0 and geometry.mirror == 0
                and (z.left, z.top, z.right, z.bottom) == (0, 0, 0, 0))

    def __iter__(self) -> Iterator[Frame]:
        while True:
            try:
                yield self.read(timeout_ms=-1)
            except ThermalCaptureError as error:
                # A slow frame is waited for; a camera that is gone ends the wait by itself.
                if error.code == E_END:
                    return
                if error.code != E_TIMEOUT:
                    raise

    def flag_cycle(self) -> None:
        """Closes and opens the shutter flag; the frames of the cycle show the picture before it."""
        self._call(_lib.tcap_flag_cycle)

    def unplug_virtual(self, after_seconds: float = 0.0) -> None:
        """The virtual camera only: pulls its cable after the given time, as a test of what a
        program does then (once: E_BUSY afterwards)."""
        seconds = _real("after_seconds", after_seconds)
        if not seconds >= 0 or math.isinf(seconds):
            raise ValueError(f"after_seconds {after_seconds!r} is not a time from now")
        self._call(_lib.tcap_virtual_unplug_after, seconds)

    def drop_virtual_frames(self, frames: int) -> None:
        """The virtual camera only: its next `frames` frames never arrive, as when a reader is late."""
        self._call(_lib.tcap_virtual_drop_frames, _integer("frames", frames, 1, 1000000))

    def close(self) -> None:
        """Closes the camera, after a read in progress on another thread; later calls raise
        E_CLOSED. Closing twice does nothing."""
        with self._lock:
            if self._handle is not None:
                _lib.tcap_close(self._handle)
                self._handle = None

    def __enter__(self) -> Camera:
        self._open_handle()
        return self

    def __exit__(self, *exc) -> bool:
        self.close()
        return False

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            self.close()

    def __repr__(self) -> str:
        with self._lock:
            if self._handle is None:
                return "<thermalcapture.Camera closed>"
            return (f"<thermalcapture.Camera{self._kind} serial={self.serial} {self.width}x{self.height} "
                    f"at {self.frame_rate:g} Hz>")

    # ---- Areas and alarms ---------------------------------------------------------------------------

    @staticmethod
    def _area_config(rect, mode="mean", frames=1, mask=None, alarm_above=None, alarm_below=None,
                     hysteresis=0.0):
        config = _native.AreaConfig()
        _lib.tcap_default_area(ctypes.byref(config))
        config.rect = _rect("rect", rect)
        config.mode = _AREA_MODES[_choice("mode", mode, tuple(_AREA_MODES))]
        config.frames = _integer("frames", frames, 1, 1000)
        config.alarm_above = _optional_real("alarm_above", alarm_above)
        config.alarm_below = _optional_real("alarm_below", alarm_below)
        config.hysteresis = _real("hysteresis", hysteresis)
        keep = None
        if mask is not None:
            keep = numpy.ascontiguousarray(numpy.asarray(mask) != 0, dtype=numpy.uint8)
            shape = (config.rect.bottom - config.rect.top, config.rect.right - config.rect.left)
            if keep.shape != shape:
                raise ValueError(f"mask of shape {keep.shape} is not the area's {shape} (rows, columns)")
            config.mask = keep.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
        return config, keep

    def add_area(self, rect: Sequence[int], mode: str = "mean", frames: int = 1,
                 mask: Optional[numpy.ndarray] = None, alarm_above: Optional[float] = None,
                 alarm_below: Optional[float] = None, hysteresis: float = 0.0) -> Area:
        """A measurement area: `rect` (left, top, right, bottom) in pixels of the picture, right and
        bottom excluded; `mode` 'min', 'mean' or 'max' (its value, which its alarm watches); the
        `frames` one measurement spans; a `mask` of the rectangle's shape whose non-zero pixels are
        measured. Its alarm rises when the value goes above `alarm_above` or below `alarm_below`
        (None: never) and ends when it is back inside by `hysteresis` kelvin."""
        settings = dict(rect=tuple(rect) if isinstance(rect, collections.abc.Sequence) else rect, mode=mode,
                        frames=frames, mask=mask, alarm_above=alarm_above, alarm_below=alarm_below,
                        hysteresis=hysteresis)
        native, keep = self._area_config(**settings)
        area_id = ctypes.c_int32()
        self._call(_lib.tcap_add_area, ctypes.byref(native), ctypes.byref(area_id))
        del keep
        return Area(self, area_id.value, settings)

    def alarms(self) -> Iterator[AlarmEvent]:
        """The alarm changes since the last call, oldest first (up to 64 are kept between calls;
        `alarms_lost` counts those that had to give way)."""
        events = (_native.AlarmEvent * _native.ALARM_QUEUE)()
        count = self._call(_lib.tcap_poll_alarms, events, _native.ALARM_QUEUE)
        return iter([AlarmEvent(e.area, AlarmState(e.state), e.value, e.timestamp) for e in events[:count]])

    @property
    def alarms_lost(self) -> int:
        return self._query(_lib.tcap_alarms_lost)

    # ---- Points and spots ---------------------------------------------------------------------------

    @property
    def points(self) -> list:
        """The points measured, (x, y) in pixels (x = 3.0 is column 3, between pixels interpolated)."""
        return list(self._points)

    @points.setter
    def points(self, points: Sequence[Tuple[float, float]]) -> None:
        if isinstance(points, (str, bytes)) or not isinstance(points, collections.abc.Iterable):
            raise TypeError(f"points must be (x, y) pairs, not {points!r}")
        pairs = [_pair("point", p, "(x, y)") for p in points]
        if len(pairs) > _native.MAX_POINTS:
            raise ValueError(f"{len(pairs)} points are more than {_native.MAX_POINTS}")
        xy = (ctypes.c_float * (2 * len(pairs) or 1))(*[v for p in pairs for v in p])
        self._call(_lib.tcap_set_points, xy, len(pairs))
        self._points = pairs

    @property
    def point_values(self) -> list:
        """The points' temperatures at the last frame, degrees C (NaN outside the picture)."""
        with self._lock:
            count = len(self._points)
            values = (ctypes.c_float * (count or 1))()
            self._call(_lib.tcap_get_points, values, count)
            return list(values[:count])

    def find_spots(self, size: int = 1, window: Optional[Tuple[Optional[float], Optional[float]]] = None,
                   exclude: Sequence[Sequence[int]] = ()) -> None:
        """Searches each frame for the hottest and the coldest size x size square (0: no search),
        passing over squares whose mean lies outside `window` (low, high; None: no bound) and those
        touching a rectangle of `exclude`."""
        size = _integer("size", size, 0, 2**32 - 1)
        if window is None:
            low = high = None
        elif isinstance(window, tuple) and len(window) == 2:
            low, high = window
        else:
            raise TypeError(f"window must be (low, high) in degrees C, not {window!r}")
        rects = [_rect("exclude", r) for r in exclude]
        with self._lock:
            self._call(_lib.tcap_set_spot_search, size)
            self._call(_lib.tcap_set_spot_window, _optional_real("window", low), _optional_real("window", high))
            array = (_native.Rect * (len(rects) or 1))(*rects)
            self._call(_lib.tcap_set_spot_excludes, array, len(rects))

    def _spots(self):
        hot, cold = _native.Spot(), _native.Spot()
        self._call(_lib.tcap_get_spots, ctypes.byref(hot), ctypes.byref(cold))
        return tuple(Spot(s.x, s.y, s.celsius) if s.found else None for s in (hot, cold))

    @property
    def hot_spot(self) -> Optional[Spot]:
        """The hottest square of the last frame (None: no search, or none found yet)."""
        return self._spots()[0]

    @property
    def cold_spot(self) -> Optional[Spot]:
        return self._spots()[1]

    @property
    def spot_markers(self) -> bool:
        """Whether the false colour picture marks the spots with crosshairs."""
        return self._markers

    @spot_markers.setter
    def spot_markers(self, on: bool) -> None:
        self._call(_lib.tcap_set_spot_markers, 1 if on else 0)
        self._markers = bool(on)

    # ---- Emissivity and colours ---------------------------------------------------------------------

    def _emissivity(self) -> Tuple[float, float]:
        e, s = ctypes.c_float(), ctypes.c_float()
        self._call(_lib.tcap_get_emissivity, ctypes.byref(e), ctypes.byref(s))
        return e.value, s.value

    @property
    def emissivity(self) -> float:
        """The emissivity the temperature table is computed for, 0 (excluded) to 1."""
        return self._emissivity()[0]

    @emissivity.setter
    def emissivity(self, value: float) -> None:
        with self._lock:
            self._call(_lib.tcap_set_emissivity, _real("emissivity", value),
                       _optional_real("surroundings", self._surroundings))

    @property
    def surroundings(self) -> float:
        """The temperature of the surroundings the surface reflects, degrees C; set None to follow
        the camera's housing (5 degrees below it), the default (of a recording: None is the
        surroundings it was recorded with)."""
        return self._emissivity()[1]

    @surroundings.setter
    def surroundings(self, value: Optional[float]) -> None:
        with self._lock:
            self._call(_lib.tcap_set_emissivity, self.emissivity, _optional_real("surroundings", value))
            self._surroundings = None if value is None else float(value)

    @property
    def palette(self) -> str:
        """The false colours: 'iron' (the built-in palette) or the path of a palette file."""
        return self._palette

    @palette.setter
    def palette(self, name: str) -> None:
        if not isinstance(name, (str, os.PathLike)):
            raise TypeError(f"palette must be 'iron' or a palette file's path, not {name!r}")
        self._call(_lib.tcap_set_palette, os.fsencode(name))
        self._palette = os.fspath(name)

    @property
    def colour_range(self) -> Tuple[float, float]:
        """The temperatures the colours span in the last frame, (min, max) in degrees C. Set it to
        (min, max) for a fixed range, or to 'minmax', 'sigma' or '3sigma' for one found in each
        frame (the coldest to the hottest pixel, or the mean less to plus one or three standard
        deviations)."""
        mode, low, high = ctypes.c_int32(), ctypes.c_float(), ctypes.c_float()
        self._call(_lib.tcap_get_colour_range, ctypes.byref(mode), ctypes.byref(low), ctypes.byref(high))
        return low.value, high.value

    @colour_range.setter
    def colour_range(self, value) -> None:
        if isinstance(value, str):
            self._call(_lib.tcap_set_colour_range, _RANGE_MODES[_choice("colour_range", value, tuple(_RANGE_MODES))],
                       0.0, 0.0)
        else:
            low, high = _pair("colour_range", value, "(min, max) or 'minmax', 'sigma', '3sigma'")
            self._call(_lib.tcap_set_colour_range, 0, low, high)

    # ---- Geometry -----------------------------------------------------------------------------------

    def _geometry(self) -> _native.Geometry:
        geometry = _native.Geometry()
        self._call(_lib.tcap_get_geometry, ctypes.byref(geometry))
        return geometry

    def _set_geometry(self, name: str, value) -> None:
        with self._lock:
            geometry = self._geometry()
            setattr(geometry, name, value)
            self._call(_lib.tcap_set_geometry, ctypes.byref(geometry))

    @property
    def rotation(self) -> float:
        """Degrees counter-clockwise (90, 180 and 270 turn the picture exactly)."""
        return self._geometry().rotation

    @rotation.setter
    def rotation(self, degrees: float) -> None:
        self._set_geometry("rotation", _real("rotation", degrees))

    @property
    def zoom(self) -> Optional[Rect]:
        """The part of the rotated and mirrored picture shown, (left, top, right, bottom); None:
        all of it."""
        z = self._geometry().zoom
        rect = (z.left, z.top, z.right, z.bottom)
        return None if rect == (0, 0, 0, 0) else rect

    @zoom.setter
    def zoom(self, rect: Optional[Sequence[int]]) -> None:
        self._set_geometry("zoom", _native.Rect() if rect is None else _rect("zoom", rect))

    @property
    def mirror(self) -> str:
        """'none', 'horizontal' (left and right exchanged), 'vertical' or 'both'."""
        return _MIRRORS[self._geometry().mirror]

    @mirror.setter
    def mirror(self, how: str) -> None:
        self._set_geometry("mirror", _MIRRORS.index(_choice("mirror", how, _MIRRORS)))

    @property
    def distortion(self) -> float:
        """k of the lens's radial distortion 1 + k r^2 that is corrected (0: none)."""
        return self._geometry().distortion

    @distortion.setter
    def distortion(self, k: float) -> None:
        self._set_geometry("distortion", _real("distortion", k))
