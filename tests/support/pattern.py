"""The simulated camera's test pattern as the tests expect it, worked out apart from the
simulator's own drawing: sensor pixel (x + 2y + f) mod 1024 of acquisition f (counted from 0),
a binned pixel the sum of its sensor pixels, clipped to the bit depth."""
import numpy as np

PERIOD = 1024


def sensor_pixel(x, y, frame):
    """Sensor pixel (x, y) of acquisition frame."""
    return (x + 2 * y + frame) % PERIOD


def pattern(frame, width, height, column=0, row=0, hbin=1, vbin=1, bits=16, accumulations=1):
    """A width x height image binned hbin x vbin from sensor column and row. Every exposure of
    an accumulated image draws the same pattern, so it is the clipped image times the
    accumulations, clipped again."""
    ys, xs = np.mgrid[0:height * vbin, 0:width * hbin]
    sensor = sensor_pixel(xs + column, ys + row, frame)
    binned = sensor.reshape(height, vbin, width, hbin).sum(axis=(1, 3))
    clip = 2 ** bits - 1
    image = np.minimum(binned, clip)
    if accumulations > 1:
        image = np.minimum(accumulations * image.astype(np.int64), clip)
    return image.astype(np.uint16)
