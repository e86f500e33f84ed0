#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz drivers into corpus/<driver>/, in the
layout fuzz_input.h reads: settings text, NUL, then one byte per number."""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent

CUBE_POINTS = [(x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 1)]
CUBE_TRIANGLES = [
    (0, 2, 3), (0, 3, 1), (4, 5, 7), (4, 7, 6), (0, 1, 5), (0, 5, 4),
    (2, 6, 7), (2, 7, 3), (0, 4, 6), (0, 6, 2), (1, 3, 7), (1, 7, 5),
]
# A flat 3 x 3 grid of two triangles a square, with a boundary.
GRID_POINTS = [(x, y, 0) for y in range(3) for x in range(3)]
GRID_TRIANGLES = [t for y in range(2) for x in range(2)
                  for a in [3 * y + x] for t in ((a, a + 1, a + 4), (a, a + 4, a + 3))]


def grid_float(v):
    """fuzz_float's byte for a multiple of 1/8 in [-15, 14.875]."""
    return round(v * 8) + 120


def grid_double(mantissa_sixteenths, exponent):
    """fuzz_double's byte for (1 + m/16) * 2^exponent, exponent in [-7, 7]."""
    return ((exponent + 7) << 4) | mantissa_sixteenths


def mesh(points, triangles, corner_flag=None):
    out = [len(points)] + [grid_float(c) for p in points for c in p]
    if corner_flag is not None:
        out.append(corner_flag)
    out += [len(triangles) & 0xFF, len(triangles) >> 8]
    return out + [i for t in triangles for i in t]


def write(driver, name, settings, numbers):
    folder = HERE / driver
    folder.mkdir(exist_ok=True)
    (folder / name).write_bytes(settings.encode() + b"\0" + bytes(numbers))


# remesh: preset, flags, stop stage, mesh with a corner-map flag, optional arrays.
write("remesh", "cube_triangles", "method = triangles\nquads = 24",
      [0, 0, 0] + mesh(CUBE_POINTS, CUBE_TRIANGLES, 0))
write("remesh", "cube_instant_weights_guides", "method = instant-meshes\nquads = 24\nseed = 3",
      [2, 1 | 4, 0] + mesh(CUBE_POINTS, CUBE_TRIANGLES, 0)
      + [grid_float(0.5)] * 8 + [2, 0, 1, 1, 3])
write("remesh", "grid_hard_surface_pole_stop", "method = triangles\nquads = 8\nadaptivity = 0.5",
      [4, 32, 2] + mesh(GRID_POINTS, GRID_TRIANGLES, 0)
      + [1, grid_float(1), grid_float(1), grid_float(0), 5])

# analyse: preset, flags, mesh, weights, then questions (kind, two numbers).
questions = [0, grid_double(0, 0), grid_double(0, -2),
             1, grid_double(0, 0), 0,
             2, grid_double(0, 0), grid_double(0, -1),
             5, grid_double(0, 5), 0]
write("analyse", "cube_questions", "", [0, 0] + mesh(CUBE_POINTS, CUBE_TRIANGLES) + questions)
write("analyse", "grid_weights", "adaptivity = 1",
      [3, 1] + mesh(GRID_POINTS, GRID_TRIANGLES) + [grid_float(0.25)] * 9
      + [3, grid_double(0, 1), grid_double(0, -1), 4, grid_double(0, 6), 0])

# hard_edges: settings per find split at 0x1E; flags, mesh, per find a preset
# and the weights.
write("hard_edges", "cube_two_finds", "crease_angle = 30\x1ecrease_angle = 60",
      [1] + mesh(CUBE_POINTS, CUBE_TRIANGLES, 0) + [0, 4])
write("hard_edges", "grid_weights_free_first", "edge_angle = 20",
      [4 | 8] + mesh(GRID_POINTS, GRID_TRIANGLES, 0) + [0] + [grid_float(1)] * 9)
