"""The Python module on the kit's virtual camera. The expected temperatures are the demo scene's
(a 24 degree C room, a 70 degree C object crossing its upper third, a -5 degree C one its lower
third); the sensor has 50 mK of noise, so regions are compared by their mean or median."""

import os
import subprocess
import sys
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

    def test_bad_set_up_values_name_themselves(self):
        cases = [({"fov": 7}, "7"), ({"range": (-20, 500)}, "500"), ({"range": (100, -20)}, "100"),
                 ({"serial": -1}, "-1"), ({"fov": 1.5}, "1.5"), ({"virtual_width": 500}, "500")]
        for options, named in cases:
            with self.subTest(options=options):
                error = self.assertFails(thermalcapture.E_INVALIDARG, virtual, **options)
                self.assertIn(named, error.message)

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


class DocumentedExample(unittest.TestCase):
    def test_prints_the_hottest_pixel_of_each_frame(self):
        with open(os.environ["PYTHON_PAGE"], encoding="utf-8") as page:
            text = page.read()
        start = text.index("```python\n", text.index("hottest pixel")) + len("```python\n")
        code = text[start:text.index("```", start)]
        self.assertLess(len(code.strip().splitlines()), 15)
        out = subprocess.run([sys.executable, "-c", code, "20"], capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        self.assertEqual(len(lines), 20, out.stdout)
        for line in lines:
            # The hottest of the object's pixels, with the noise on top.
            self.assertAlmostEqual(float(line.split()[-2]), HOT, delta=0.3, msg=line)


if __name__ == "__main__":
    unittest.main()
