"""The Python module on the kit's virtual camera. The expected temperatures are the demo scene's
(a 24 degree C room, a 70 degree C object crossing its upper third, a -5 degree C one its lower
third); the sensor has 50 mK of noise, so regions are compared by their mean or median."""

import math
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy

import thermalcapture

# The virtual camera's room: the desk at 24 degrees C, a 70-degree mug and a -5-degree drink
# swinging over it, and nothing else below 6 or above 52 degrees.
BACKGROUND, HOT, COLD = 24.0, 70.0, -5.0
TOLERANCE = 0.2
# A patch of the desk that the mug and the drink never reach (fractions: left, top, right, bottom).
DESK = (0.80, 0.75, 0.98, 0.79)


def desk(frame):
    """The frame's temperatures over the desk patch."""
    height, width = frame.celsius.shape
    left, top, right, bottom = DESK
    return frame.celsius[int(top * height):int(numpy.ceil(bottom * height)),
                         int(left * width):int(numpy.ceil(right * width))]


def virtual(**options):
    options.setdefault("real_time", False)
    return thermalcapture.Camera(virtual=True, **options)


class SceneAndMetadata(unittest.TestCase):
    def test_frames_are_arrays_with_the_scene_temperatures(self):
        with virtual() as camera:
            # A second into the stream, both objects are wholly in the image.
            for _ in range(120):
                frame = camera.read()
            self.assertEqual(frame.celsius.dtype, numpy.float32)
            self.assertEqual(frame.raw.dtype, numpy.uint16)
            self.assertEqual(frame.celsius.shape, (camera.height, camera.width))
            self.assertEqual(frame.raw.shape, (camera.height, camera.width))
            self.assertAlmostEqual(float(desk(frame).mean()), BACKGROUND, delta=TOLERANCE)
            # The objects' discs: their pixels beyond anything else in the room.
            hot = frame.celsius[frame.celsius > 60.0]
            cold = frame.celsius[frame.celsius < 0.0]
            self.assertGreater(hot.size, 50)
            self.assertGreater(cold.size, 50)
            self.assertAlmostEqual(float(numpy.median(hot)), HOT, delta=TOLERANCE)
            self.assertAlmostEqual(float(numpy.median(cold)), COLD, delta=TOLERANCE)
            kelvin = frame.centikelvin.astype(numpy.float64) / 100.0 - 273.15
            self.assertLess(float(numpy.abs(kelvin - frame.celsius).max()), 0.006)
            self.assertGreater(int(frame.raw.max()), int(frame.raw.min()))

    def test_another_range_of_the_optics(self):
        # The virtual camera's 23 degree optics also have a 0 to 250 degree C range, for which
        # the camera's sensor runs with another gain: other raw words, the same temperatures.
        with virtual() as camera:
            first_range = float(camera.read().raw[camera.height // 2].mean())
        with virtual(fov=23, range=(0, 250)) as camera:
            for _ in range(120):
                frame = camera.read()
            self.assertGreater(abs(float(frame.raw[camera.height // 2].mean()) - first_range), 100)
            self.assertAlmostEqual(float(desk(frame).mean()), BACKGROUND, delta=TOLERANCE)
            hot = frame.celsius[frame.celsius > 60.0]
            self.assertAlmostEqual(float(numpy.median(hot)), HOT, delta=TOLERANCE)

    def test_metadata_of_consecutive_frames(self):
        with virtual() as camera:
            period = 1e7 / camera.frame_rate
            first, second = camera.read(), camera.read()
            self.assertEqual(second.counter, first.counter + 1)
            self.assertAlmostEqual(second.timestamp - first.timestamp, period, delta=1.0)
            self.assertEqual(second.flag_state, thermalcapture.FLAG_OPEN)
            for value in (second.temp_chip, second.temp_flag, second.temp_housing):
                self.assertTrue(0.0 < value < 60.0, value)
            self.assertIsNone(camera.read(raw=False).raw)

    def test_iteration_yields_frames(self):
        with virtual() as camera:
            counters = []
            for frame in camera:
                counters.append(frame.counter)
                if len(counters) == 5:
                    break
            self.assertEqual(counters, list(range(counters[0], counters[0] + 5)))

    def test_flag_cycle_closes_and_opens(self):
        with virtual() as camera:
            camera.read()
            camera.flag_cycle()
            states = [camera.read().flag_state for _ in range(300)]
            self.assertIn(thermalcapture.FLAG_CLOSED, states)
            self.assertEqual(states[-1], thermalcapture.FLAG_OPEN)

    def test_two_cameras_at_once(self):
        with virtual() as first, virtual() as second:
            for camera in (first, second, first, second):
                frame = camera.read()
                self.assertAlmostEqual(float(desk(frame).mean()), BACKGROUND, delta=TOLERANCE)
            first.close()
            self.assertEqual(second.read().flag_state, thermalcapture.FLAG_OPEN)


class Errors(unittest.TestCase):
    def assertFails(self, code, call, *args, **kwargs):
        with self.assertRaises(thermalcapture.ThermalCaptureError) as caught:
            call(*args, **kwargs)
        self.assertEqual(caught.exception.code, code)
        self.assertTrue(caught.exception.message)
        return caught.exception

    def test_wrong_set_up_values_are_type_and_value_errors_that_name_themselves(self):
        cases = [({"fov": 7}, ValueError, "7"), ({"range": (-20, 500)}, ValueError, "500"),
                 ({"range": (100, -20)}, ValueError, "100"), ({"serial": -1}, ValueError, "-1"),
                 ({"fov": 1.5}, TypeError, "1.5"), ({"virtual_width": 500}, ValueError, "500"),
                 ({"range": "abc"}, TypeError, "'abc'"), ({"range": (1, "x")}, TypeError, "'x'"),
                 ({"serial": "10001"}, TypeError, "'10001'")]
        for options, error, named in cases:
            with self.subTest(options=options):
                with self.assertRaises(error) as caught:
                    virtual(**options)
                self.assertIn(named, str(caught.exception))

    def test_missing_camera(self):
        error = self.assertFails(thermalcapture.E_NOCAMERA, thermalcapture.Camera, serial=4000000000)
        self.assertIn("4000000000", error.message)

    def test_use_after_close_is_refused(self):
        camera = virtual()
        camera.close()
        camera.close()
        self.assertFails(thermalcapture.E_CLOSED, camera.read)
        self.assertFails(thermalcapture.E_CLOSED, camera.flag_cycle)
        self.assertFails(thermalcapture.E_CLOSED, camera.__enter__)
        with self.assertRaises(thermalcapture.ThermalCaptureError):
            next(iter(camera))

    def test_unplugged_camera_raises_soon(self):
        with virtual(real_time=True) as camera:
            camera.unplug_virtual(0.2)
            start = time.monotonic()
            error = self.assertFails(thermalcapture.E_UNPLUGGED, lambda: [None for _ in camera])
            self.assertLess(time.monotonic() - start, 2.2)
            self.assertIn("unplugged", error.message)
            self.assertFails(thermalcapture.E_CLOSED, camera.read)


# The swinging mug and drink: centre (fractions of width and height), radius (of the height),
# amplitude (of the width) and period in seconds.
MUG = (0.64, 0.62, 0.08, 0.06, 6.0)
DRINK = (0.82, 0.9, 0.06, 0.1, 9.0)


def from_disc(disc, x, y, seconds, width=160, height=120):
    """How far pixel (x, y) lies outside the swinging disc at a time, in pixels."""
    cx, cy, radius, amplitude, period = disc
    centre = (cx + amplitude * math.sin(2 * math.pi * seconds / period)) * width
    return math.hypot(x + 0.5 - centre, y + 0.5 - cy * height) - radius * height


DESK_RECT = (128, 90, 157, 95)


class Analysis(unittest.TestCase):
    def test_areas_spots_and_points_show_the_room(self):
        with virtual() as camera:
            desk = camera.add_area(DESK_RECT)
            room = camera.add_area((0, 0, camera.width, camera.height), mode="max")
            camera.find_spots(size=3)
            camera.points = [(140.5, 92.25)]
            for _ in range(30):
                frame = camera.read()
            self.assertAlmostEqual(desk.mean, BACKGROUND, delta=TOLERANCE)
            value = desk.read()
            self.assertEqual(value.value, value.mean)
            self.assertEqual(value.timestamp, frame.timestamp)
            self.assertIs(value.alarm, thermalcapture.AlarmState.NONE)
            self.assertAlmostEqual(room.value, HOT, delta=0.35)
            self.assertAlmostEqual(room.min, COLD, delta=0.35)
            self.assertAlmostEqual(camera.point_values[0], BACKGROUND, delta=0.35)
            seconds = frame.timestamp / 1e7
            hot, cold = camera.hot_spot, camera.cold_spot
            self.assertIsInstance(hot, thermalcapture.Spot)
            self.assertLessEqual(from_disc(MUG, hot.x, hot.y, seconds), 1.0)
            self.assertLessEqual(from_disc(DRINK, cold.x, cold.y, seconds), 1.0)
            self.assertAlmostEqual(hot.celsius, HOT, delta=TOLERANCE)
            self.assertAlmostEqual(cold.celsius, COLD, delta=TOLERANCE)
            desk.remove()
            with self.assertRaises(ValueError):
                desk.mean
            camera.find_spots(0)
            camera.read()
            self.assertIsNone(camera.hot_spot)

    def test_alarm_follows_the_mug_into_an_area(self):
        rect = (118, 72, 122, 77)
        with virtual() as camera:
            area = camera.add_area(rect, mode="max", alarm_above=50.0, hysteresis=2.0)
            expected, inside, seconds = [], False, 0.0
            while seconds < 4.0:
                frame = camera.read(raw=False)
                self.assertEqual(frame.flag_state, thermalcapture.FLAG_OPEN)
                seconds = frame.timestamp / 1e7
                now = any(from_disc(MUG, x, y, seconds) <= 0 for x in range(rect[0], rect[2])
                          for y in range(rect[1], rect[3]))
                if now != inside:
                    expected.append((frame.timestamp, now))
                inside = now
            events = list(camera.alarms())
            self.assertEqual(len(expected), 2)
            self.assertEqual([e.state for e in events], [thermalcapture.AlarmState.ABOVE, thermalcapture.AlarmState.NONE])
            period = 1e7 / camera.frame_rate
            for event, (timestamp, _) in zip(events, expected):
                self.assertEqual(event.area, area.id)
                self.assertLessEqual(abs(event.timestamp - timestamp), period)
            self.assertEqual(camera.alarms_lost, 0)
            self.assertEqual(list(camera.alarms()), [])

    def test_turned_and_mirrored_pictures_put_the_desk_where_it_goes(self):
        with virtual() as camera:
            camera.rotation = 90
            self.assertEqual((camera.width, camera.height), (120, 160))
            # Turned left: the desk's columns become rows counted from the bottom.
            left, top, right, bottom = DESK_RECT
            turned = camera.add_area((top, 160 - right, bottom, 160 - left))
            frame = camera.read()
            self.assertIsNone(frame.raw, "the sensor's words are not turned")
            self.assertEqual(frame.celsius.shape, (160, 120))
            for _ in range(3):
                camera.read()
            self.assertAlmostEqual(turned.mean, BACKGROUND, delta=TOLERANCE)
            camera.rotation = 0
            camera.mirror = "horizontal"
            mirrored = camera.add_area((160 - right, top, 160 - left, bottom))
            camera.zoom = (0, 0, 100, 120)
            self.assertEqual((camera.width, camera.height), (100, 120))
            self.assertEqual(camera.zoom, (0, 0, 100, 120))
            self.assertEqual(camera.mirror, "horizontal")
            for _ in range(3):
                camera.read()
            self.assertAlmostEqual(mirrored.mean, BACKGROUND, delta=TOLERANCE)
            camera.zoom = None
            camera.mirror = "none"
            self.assertEqual((camera.width, camera.height), (160, 120))
            self.assertIsNotNone(camera.read().raw)

    def test_colours_decode_through_the_palette_to_the_classes(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "ramp.pal")
            with open(path, "w", encoding="ascii") as out:
                out.write("Name: Ramp\nFCC: RGB\nID: {5A1E0C4D-7D62-4C2B-9E1A-3F6B2D8C9E01}\nCount: 240\nData:\n")
                out.writelines(f"{i};{255 - i};7\n" for i in range(240))
            with virtual() as camera:
                camera.palette = path
                self.assertEqual(camera.palette, path)
                camera.colour_range = (0.0, 60.0)
                frame = camera.read(rgb=True)
                self.assertEqual(camera.colour_range, (0.0, 60.0))
        tenths = numpy.rint(frame.celsius.astype(numpy.float64) * 10 + 1000).astype(numpy.int64)
        factor = 240 * 65536 // 600
        classes = numpy.clip(((tenths * factor) >> 16) - ((1000 * factor) >> 16), 0, 239)
        self.assertEqual(frame.rgb.shape, (120, 160, 3))
        numpy.testing.assert_array_equal(frame.rgb[..., 0], classes)
        numpy.testing.assert_array_equal(frame.rgb[..., 1], 255 - classes)

    def test_emissivity_and_surroundings(self):
        with virtual() as camera:
            self.assertEqual(camera.emissivity, 1.0)
            desk = camera.add_area(DESK_RECT)
            camera.surroundings = 0.0
            camera.emissivity = 0.5
            self.assertEqual((camera.emissivity, camera.surroundings), (0.5, 0.0))
            for _ in range(5):
                camera.read()
            # Half the desk and half the cold surroundings: the desk seems warmer than it is.
            self.assertGreater(desk.mean, BACKGROUND + 5)
            camera.surroundings = None
            self.assertAlmostEqual(camera.surroundings, camera.read().temp_housing - 5, delta=1.0)

    def test_dropped_frames_are_reported_lost(self):
        with virtual() as camera:
            self.assertEqual(camera.read().lost, 0)
            camera.drop_virtual_frames(9)
            self.assertEqual(camera.read().lost, 9)
            self.assertEqual(camera.read().lost, 0)
            self.assertEqual(camera.frames_lost, 9)

    def test_wrong_arguments_are_type_and_value_errors_and_change_nothing(self):
        with virtual() as camera:
            area = camera.add_area((10, 10, 20, 20))
            cases = [
                (TypeError, "rect", lambda: camera.add_area("abc")),
                (ValueError, "500", lambda: camera.add_area((0, 0, 500, 10))),
                (ValueError, "median", lambda: camera.add_area((0, 0, 5, 5), mode="median")),
                (TypeError, "mode", lambda: camera.add_area((0, 0, 5, 5), mode=2)),
                (ValueError, "frames 0", lambda: camera.add_area((0, 0, 5, 5), frames=0)),
                (TypeError, "1.5", lambda: camera.add_area((0, 0, 5, 5), frames=1.5)),
                (ValueError, "(3, 3)", lambda: camera.add_area((0, 0, 5, 5), mask=numpy.ones((3, 3)))),
                (TypeError, "'x'", lambda: camera.add_area((0, 0, 5, 5), alarm_above="x")),
                (ValueError, "alarm_below 40", lambda: camera.add_area((0, 0, 5, 5), alarm_above=30, alarm_below=40)),
                (TypeError, "unknown", lambda: area.change(colour="red")),
                (ValueError, "500", lambda: area.change(rect=(0, 0, 500, 5))),
                (ValueError, "size -1", lambda: camera.find_spots(-1)),
                (ValueError, "500", lambda: camera.find_spots(500)),
                (TypeError, "window", lambda: camera.find_spots(3, window="hot")),
                (ValueError, "500", lambda: camera.find_spots(3, exclude=[(0, 0, 500, 500)])),
                (ValueError, "emissivity 2", lambda: setattr(camera, "emissivity", 2.0)),
                (TypeError, "'x'", lambda: setattr(camera, "emissivity", "x")),
                (ValueError, "600", lambda: setattr(camera, "surroundings", 600.0)),
                (TypeError, "3", lambda: setattr(camera, "palette", 3)),
                (ValueError, "/nonexistent", lambda: setattr(camera, "palette", "/nonexistent/ramp.pal")),
                (ValueError, "'auto'", lambda: setattr(camera, "colour_range", "auto")),
                (ValueError, "30 to 20", lambda: setattr(camera, "colour_range", (30, 20))),
                (TypeError, "'x'", lambda: setattr(camera, "rotation", "x")),
                (ValueError, "500", lambda: setattr(camera, "zoom", (0, 0, 500, 500))),
                (ValueError, "'diagonal'", lambda: setattr(camera, "mirror", "diagonal")),
                (TypeError, "(1,)", lambda: setattr(camera, "points", [(1,)])),
                (TypeError, "1.5", lambda: camera.read(timeout_ms=1.5)),
                (ValueError, "-1", lambda: camera.unplug_virtual(-1)),
                (ValueError, "frames 0", lambda: camera.drop_virtual_frames(0)),
            ]
            for error, named, call in cases:
                with self.subTest(named=named, error=error.__name__):
                    with self.assertRaises(error) as caught:
                        call()
                    self.assertIn(named, str(caught.exception))
            self.assertEqual((camera.width, camera.height), (160, 120))
            self.assertEqual((camera.rotation, camera.zoom, camera.mirror), (0.0, None, "none"))
            self.assertEqual((camera.emissivity, camera.palette), (1.0, "iron"))
            self.assertEqual(area.rect, (10, 10, 20, 20))
            self.assertEqual(camera.add_area((0, 0, 5, 5)).id, area.id + 1, "no refused area took a place")

    def test_version_and_reprs(self):
        self.assertRegex(thermalcapture.__version__, r"^\d+\.\d+\.\d+$")
        camera = virtual()
        self.assertRegex(repr(camera), r"^<thermalcapture.Camera virtual serial=\d+ 160x120 at 120 Hz>$")
        self.assertRegex(repr(camera.read()), r"^<thermalcapture.Frame 160x120 counter=\d+ t=[\d.]+s flag=open lost=0>$")
        self.assertRegex(repr(camera.add_area((1, 2, 3, 4), mode="max")), r"^<thermalcapture.Area 0 \(1, 2, 3, 4\) max>$")
        camera.close()
        self.assertEqual(repr(camera), "<thermalcapture.Camera closed>")


RECORDED_FRAMES = 40


class Recordings(unittest.TestCase):
    """A recording of the virtual camera made by imager_record, opened through the module."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="thermalcapture_")
        cls.path = os.path.join(cls.folder.name, "room.tirec")
        # The recorder brings its own sanitizer runtime, if any: not the one preloaded for Python.
        env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
        made = subprocess.run([os.environ["IMAGER_RECORD"], "--virtual", "--frames", str(RECORDED_FRAMES), cls.path],
                              capture_output=True, text=True, timeout=60, env=env)
        if made.returncode != 0:
            raise RuntimeError(made.stderr)
        with open(cls.path, "rb") as recording:
            cls.bytes = recording.read()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def write(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def test_a_recording_plays_to_its_end_with_the_analysis_on_its_frames(self):
        with thermalcapture.Camera.open_recording(self.path) as recording:
            self.assertRegex(repr(recording), r"^<thermalcapture.Camera recording '.*room.tirec' serial=\d+ 160x120 at 120 Hz>$")
            desk_area = recording.add_area(DESK_RECT)
            room = recording.add_area((0, 0, recording.width, recording.height), mode="max")
            recording.find_spots(size=3)
            counters = []
            for frame in recording:
                counters.append(frame.counter)
                left, top, right, bottom = DESK_RECT
                # The chain measures in tenths of a degree: its mean is the nearest tenth.
                self.assertAlmostEqual(desk_area.mean, float(frame.celsius[top:bottom, left:right].mean()), delta=0.0501)
                self.assertAlmostEqual(room.max, float(numpy.nanmax(frame.celsius)), delta=0.01)
                self.assertAlmostEqual(desk_area.mean, BACKGROUND, delta=TOLERANCE)
                self.assertAlmostEqual(recording.hot_spot.celsius, HOT, delta=0.5)
                self.assertEqual(frame.lost, 0)
            self.assertEqual(counters, list(range(RECORDED_FRAMES)))
            with self.assertRaises(thermalcapture.ThermalCaptureError) as ended:
                recording.read()
            self.assertEqual(ended.exception.code, thermalcapture.E_END)
            self.assertIn(f"ended after {RECORDED_FRAMES} frames", ended.exception.message)
            with self.assertRaisesRegex(ValueError, "no shutter flag"):
                recording.flag_cycle()
            with self.assertRaisesRegex(ValueError, "no cable"):
                recording.unplug_virtual(0.1)

    def test_damaged_recordings_are_refused_or_played_as_far_as_they_hold(self):
        with self.assertRaises(thermalcapture.ThermalCaptureError) as refused:
            thermalcapture.Camera.open_recording(self.write("text.tirec", b"no recording at all"))
        self.assertEqual(refused.exception.code, thermalcapture.E_NOCAMERA)
        self.assertIn("not a recording of this kit", refused.exception.message)
        with self.assertRaises(TypeError):
            thermalcapture.Camera.open_recording(42)
        # Cut off in the middle of its 11th frame: the ten complete frames play.
        record = (len(self.bytes) - 128) // RECORDED_FRAMES
        cut = self.write("cut.tirec", self.bytes[:128 + 10 * record + record // 2])
        with thermalcapture.Camera.open_recording(cut) as recording:
            self.assertEqual([frame.counter for frame in recording], list(range(10)))


class Threads(unittest.TestCase):
    def test_close_while_another_thread_reads(self):
        camera = virtual(real_time=True)
        ended = []

        def reader():
            try:
                for _ in camera:
                    pass
            except thermalcapture.ThermalCaptureError as error:
                ended.append(error.code)

        thread = threading.Thread(target=reader)
        thread.start()
        time.sleep(0.3)
        camera.close()
        thread.join(timeout=5)
        self.assertFalse(thread.is_alive(), "the reader did not end")
        self.assertEqual(ended, [thermalcapture.E_CLOSED])

    def test_two_readers_get_whole_frames(self):
        with virtual(real_time=True) as camera:
            counters, failures = [[], []], []

            def reader(mine):
                try:
                    for _ in range(30):
                        frame = camera.read()
                        mean = float(numpy.nanmean(frame.celsius))
                        if not 15.0 < mean < 40.0:
                            failures.append(f"an empty frame, mean {mean}")
                        mine.append(frame.counter)
                except thermalcapture.ThermalCaptureError as error:
                    failures.append(error)

            threads = [threading.Thread(target=reader, args=(counters[i],)) for i in range(2)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(timeout=10)
                self.assertFalse(thread.is_alive())
            self.assertEqual(failures, [])
            self.assertEqual(len(set(counters[0]) | set(counters[1])), 60, "a frame went to both readers")


class DocumentedExample(unittest.TestCase):
    def test_prints_the_hottest_spot_and_the_desk_and_reacts_to_the_alarm(self):
        with open(os.environ["PYTHON_PAGE"], encoding="utf-8") as page:
            text = page.read()
        start = text.index("```python\n", text.index("hottest spot")) + len("```python\n")
        code = text[start:text.index("```", start)]
        self.assertLess(len(code.strip().splitlines()), 15)
        out = subprocess.run([sys.executable, "-c", code, "10"], capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        frames = [line for line in out.stdout.splitlines() if line.startswith("frame")]
        alarms = [line for line in out.stdout.splitlines() if "alarm" in line]
        self.assertEqual(len(frames), 10, out.stdout)
        for line in frames:
            hottest = float(line.split("hottest ")[1].split()[0])
            desk = float(line.split("desk ")[1].split()[0])
            self.assertAlmostEqual(hottest, HOT, delta=TOLERANCE, msg=line)
            self.assertAlmostEqual(desk, BACKGROUND, delta=TOLERANCE, msg=line)
        # The mug is in the room from the first frame on: the alarm rises once and stays.
        self.assertEqual(len(alarms), 1, out.stdout)
        self.assertIn("above at 70", alarms[0])


if __name__ == "__main__":
    unittest.main()
