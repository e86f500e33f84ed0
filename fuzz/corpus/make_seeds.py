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


# remesh: preset, flags, stop stage, budget (quads less 1, 64 for a range),
# mesh with a corner-map flag, optional arrays.
write("remesh", "cube_triangles", "method = triangles\nquads = 24",
      [0, 0, 0, 23] + mesh(CUBE_POINTS, CUBE_TRIANGLES, 0))
write("remesh", "cube_instant_weights_guides", "method = instant-meshes\nquads = 24\nseed = 3",
      [2, 1 | 4, 0, 23] + mesh(CUBE_POINTS, CUBE_TRIANGLES, 0)
      + [grid_float(0.5)] * 8 + [2, 0, 1, 1, 3])
# The seed above with one vertex at -FLT_MAX (0xF8) and two moved a little:
# a closed input with a far vertex, which once kept the triangles method's
# mends busy for over a minute; now refused at once.
spiked = [2, 1 | 4, 0, 23] + mesh(CUBE_POINTS, CUBE_TRIANGLES, 0) + [grid_float(0.5)] * 8 + [2, 0, 1, 1, 3]
spiked[4 + 1 + 1] = 0xF8
spiked[4 + 1 + 15:4 + 1 + 21] = [grid_float(1), grid_float(1.875), grid_float(0.875),
                                 grid_float(-0.125), grid_float(1), grid_float(0)]
write("remesh", "cube_vertex_at_float_max", "method = instant-meshes\nquads = 24\nseed = 3", spiked)
write("remesh", "grid_hard_surface_pole_stop", "method = triangles\nquads = 8\nadaptivity = 0.5",
      [4, 32, 2, 64 | 7] + mesh(GRID_POINTS, GRID_TRIANGLES, 0)
      + [1, grid_float(1), grid_float(1), grid_float(0), 5])

# analyse: preset, flags (8 keeps the sizing of the text), mesh, weights, then
# questions (kind, two numbers).
questions = [0, grid_double(0, 0), grid_double(0, -2),
             1, grid_double(0, 0), 0,
             2, grid_double(0, 0), grid_double(0, -1),
             5, grid_double(0, 5), 0]
write("analyse", "cube_questions", "", [0, 0] + mesh(CUBE_POINTS, CUBE_TRIANGLES) + questions)
write("analyse", "grid_weights", "adaptivity = 1",
      [3, 1 | 8] + mesh(GRID_POINTS, GRID_TRIANGLES) + [grid_float(0.25)] * 9
      + [3, grid_double(0, 1), grid_double(0, -1), 4, grid_double(0, 6), 0])

# hard_edges: settings per find split at 0x1E; flags, mesh, per find a preset
# and the weights.
write("hard_edges", "cube_two_finds", "crease_angle = 30\x1ecrease_angle = 60",
      [1] + mesh(CUBE_POINTS, CUBE_TRIANGLES, 0) + [0, 4])
write("hard_edges", "grid_weights_free_first", "edge_angle = 20",
      [4 | 8] + mesh(GRID_POINTS, GRID_TRIANGLES, 0) + [0] + [grid_float(1)] * 9)

# The tool families read no settings text before their bytes, except level.
def write_bytes(driver, name, numbers):
    folder = HERE / driver
    folder.mkdir(exist_ok=True)
    (folder / name).write_bytes(bytes(numbers))


NAN_DOUBLE = 0xF0  # fuzz_double: an option that takes its default
CUBE_QUADS = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]


def floats(points):
    return [grid_float(c) for p in points for c in p]


def poly(points, faces, creases=()):
    out = [len(points)] + floats(points) + [len(faces)] + [len(f) for f in faces]
    out += [i for f in faces for i in f] + [0]  # the driver reads one spare corner
    out += [len(creases)] + [i for a, b, _ in creases for i in (a, b)]
    return out + [grid_float(v) for _, _, v in creases]


# reflection: flags, five options, which, the polygon mesh, then the face list.
write_bytes("reflection", "cube_quads_defaults",
            [0] + [NAN_DOUBLE] * 5 + [1] + poly(CUBE_POINTS, CUBE_QUADS))
# A lifted corner, a pentagon, a triangle and faces of 0 to 2 corners, with a
# sharp crease and a face list.
BENT = [(0, 0, 0), (1, 0, 0), (2, 0, 0), (0, 1, 0), (1, 1, 0.5), (2, 1, 0), (0, 2, 0), (1, 2, 0),
        (2, 2, 0), (1.5, 2.5, 0)]
BENT_FACES = [(0, 1, 4, 3), (1, 2, 5, 4), (3, 4, 7, 6), (4, 5, 8, 9, 7), (6, 7, 9), (), (2,),
              (2, 5)]
write_bytes("reflection", "bent_grid_creases_list",
            [1] + [grid_double(0, -7), grid_double(0, 0), grid_double(4, -3), grid_double(0, -3),
                   grid_double(14, 4), 2]
            + poly(BENT, BENT_FACES, [(1, 4, 1.0), (4, 7, 0.5)]) + [3, 0, 1, 3])

# level: settings, NUL, flags, samples / 4, the quad level, creases, cage
# faces and below, then the source mesh.
LEVEL_POINTS = [(x, y, z) for x in (-0.125, 1.125) for y in (-0.125, 1.125) for z in (-0.125, 1.125)]
write("level", "cube_cage_below", "reach = 1; far = 8\ncrease_angle = 30",
      [1 | 2, 25, len(LEVEL_POINTS)] + floats(LEVEL_POINTS) + [len(CUBE_QUADS)]
      + [i for f in CUBE_QUADS for i in f] + [1, 0, 1, grid_float(1)]
      + [6] + list(range(6)) + [grid_float(0.5)] * 6 + mesh(CUBE_POINTS, CUBE_TRIANGLES))
write("level", "cube_no_cage", "tilt = 90\nstall = 0.5",
      [0, 0, len(LEVEL_POINTS)] + floats(LEVEL_POINTS) + [len(CUBE_QUADS)]
      + [i for f in CUBE_QUADS for i in f] + [0] + mesh(CUBE_POINTS, CUBE_TRIANGLES))

# bake: flags, reach, width, height, margin, the low mesh (positions,
# normals, triangles, UVs: 0xF7 is 0 and 0xF6 is 1), then the high mesh.
SQUARE = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
SQUARE_TRIANGLES = [(0, 1, 2), (0, 2, 3)]
U0, U1 = 0xF7, 0xF6
square_low = ([len(SQUARE)] + floats(SQUARE) + floats([(0, 0, 1)] * 4) + [2]
              + [i for t in SQUARE_TRIANGLES for i in t]
              + [U0, U0, U1, U0, U1, U1, U0, U0, U1, U1, U0, U1])
write_bytes("bake", "square_lifted_margin",
            [0, grid_float(1), 8, 8, 1] + square_low
            + mesh([(x, y, 0.25) for x, y, _ in SQUARE], SQUARE_TRIANGLES))
write_bytes("bake", "square_too_large",
            [0, grid_float(1), 0xF7, 0xF3, 0xF8] + square_low
            + mesh([(x, y, -0.25) for x, y, _ in SQUARE], SQUARE_TRIANGLES))

# surface: the mesh with a corner-map flag, the question count, then each
# question byte and its numbers (points as fuzz_float bytes, handles a
# quarter of one, fractions as (k / 239) * 1.5 - 0.25, steps as fuzz_double).
def curve(points):
    return [len(points)] + floats(points) + [grid_float(0)] * (6 * len(points))


ON_CUBE = [(0.5, 0.5, 0), (1, 0.5, 0.5), (0.5, 1, 0.5)]
write_bytes("surface", "cube_every_question",
            mesh(CUBE_POINTS, CUBE_TRIANGLES, 0) + [5]
            + [0] + floats([(0.5, 0.5, 0), (0.25, 0, 0)])
            + [1] + floats([(0.5, 0.5, 0), (0.5, 0.5, 1)])
            + [2, 120, grid_double(0, -2), 1] + curve(ON_CUBE)
            + [3, grid_double(0, -2)] + floats([(1, 1, 0.5)]) + curve(ON_CUBE)
            + [4 | 32, grid_double(0, -2)] + curve(ON_CUBE))
write_bytes("surface", "grid_lay_then_free",
            mesh(GRID_POINTS, GRID_TRIANGLES, 0) + [2]
            + [4, grid_double(0, -1)] + curve([(0.25, 0.25, 0), (1.75, 1.75, 0)])
            + [128 | 4, grid_double(0, -1)] + curve([(0.25, 0.25, 0), (1.75, 1.75, 0)]))
