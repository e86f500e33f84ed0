#!/usr/bin/python3
"""Closed organic shapes that fold quads, as OFF: signed distance fields meshed by marching tetrahedra.
usage: fold_shapes.py bone|creature out.off thickness grid_step [smoothing_rounds [plate_or_gap]]
  bone: a shaft with a handle arc (gap > 0: a strap close over the shaft); creature: a body
  with thin legs, horns and a tail, and with plate > 0 thin ears and a fin. Needs python3-numpy."""
import os, sys, numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixture_meshes import capsule, marching_tetrahedra, orient_outward, smooth_union as smin  # noqa

def cone(p, a, b, ra, rb):
    a, b = np.asarray(a, float), np.asarray(b, float)
    pa, ba = p - a, b - a
    t = np.clip((pa @ ba) / (ba @ ba), 0, 1)
    return np.linalg.norm(pa - t[:, None] * ba, axis=1) - (ra + (rb - ra) * t)

def sphere(p, c, r):
    return np.linalg.norm(p - np.asarray(c, float), axis=1) - r

def ellipsoid(p, c, r):
    q = (p - np.asarray(c, float)) / np.asarray(r, float)
    k0 = np.linalg.norm(q, axis=1)
    k1 = np.linalg.norm(q / np.asarray(r, float), axis=1)
    return k0 * (k0 - 1) / np.maximum(k1, 1e-12)

def arc_tube(p, centre, radius, r, a0, a1, axis_u, axis_v):
    """Tube of radius r along the circle arc centre + radius (cos t u + sin t v), t in [a0, a1]."""
    c, u, v = (np.asarray(x, float) for x in (centre, axis_u, axis_v))
    d = p - c
    t = np.arctan2(d @ v, d @ u)
    t = np.clip(t, a0, a1)
    q = c + radius * (np.cos(t)[:, None] * u + np.sin(t)[:, None] * v)
    return np.linalg.norm(p - q, axis=1) - r

def shape(name, p, thick, plate=0.0):
    if name == "bone":
        d = capsule(p, (-4, 0, 0), (4, 0, 0), 0.7)
        d = smin(d, sphere(p, (-4.3, 0.35, 0), 0.9), 0.3)
        d = smin(d, sphere(p, (-4.3, -0.35, 0), 0.9), 0.3)
        d = smin(d, sphere(p, (4.3, 0.0, 0.3), 1.0), 0.3)
        # the handle: an arc over the shaft from x=-1.5 to 1.5
        if plate > 0:  # a strap close over the shaft, `plate` clear of it
            z0 = 1.0; R = 1.7 + plate + thick; a0 = np.arcsin(z0 / R)
            h = arc_tube(p, (0, 0, -z0), R, thick, a0, np.pi - a0, (1, 0, 0), (0, 0, 1))
        else:
            h = arc_tube(p, (0, 0, 0.4), 1.6, thick, 0.25, np.pi - 0.25, (1, 0, 0), (0, 0, 1))
        return smin(d, h, 0.15)
    if name == "creature":
        d = ellipsoid(p, (0, 0, 0), (2.2, 1.0, 0.9))
        for sx in (-1.4, 1.4):
            for sy in (-0.5, 0.5):
                d = smin(d, cone(p, (sx, sy, -0.3), (sx * 1.1, sy * 1.3, -2.6), thick * 1.6, thick), 0.2)
        d = smin(d, sphere(p, (2.6, 0, 0.6), 0.6), 0.3)          # head
        d = smin(d, cone(p, (2.7, 0.25, 1.0), (2.4, 0.7, 2.0), thick * 1.4, thick * 0.5), 0.1)  # horn
        d = smin(d, cone(p, (2.7, -0.25, 1.0), (2.4, -0.7, 2.0), thick * 1.4, thick * 0.5), 0.1)
        d = smin(d, cone(p, (-2.0, 0, 0.2), (-3.6, 0, 1.0), thick * 1.3, thick * 0.6), 0.15)  # tail
        if plate > 0:  # thin ears, standing out sideways from the head, and a fin on the back
            d = smin(d, ellipsoid(p, (2.5, 0.75, 1.0), (0.35, 0.5, plate)), 0.08)
            d = smin(d, ellipsoid(p, (2.5, -0.75, 1.0), (0.35, 0.5, plate)), 0.08)
            d = smin(d, ellipsoid(p, (-0.3, 0, 1.0), (1.0, plate, 0.45)), 0.08)
        return d
    raise SystemExit("unknown shape " + name)

def march(f, lo, hi, n):
    """The zero set of f on a regular grid of n cells per axis from lo to hi, outward."""
    axes = [np.linspace(lo[k], hi[k], n[k] + 1) for k in range(3)]
    V, F = marching_tetrahedra(f, axes)
    return V, np.asarray(orient_outward(V, F))

def smooth(V, F, rounds):
    """Laplacian rounds that even out the marching slivers without moving far."""
    n = len(V)
    for _ in range(rounds):
        acc = np.zeros_like(V); cnt = np.zeros(n)
        for a, b in ((0, 1), (1, 2), (2, 0)):
            np.add.at(acc, F[:, a], V[F[:, b]]); np.add.at(cnt, F[:, a], 1)
        V = 0.5 * V + 0.5 * acc / np.maximum(cnt, 1)[:, None]
    return V

def write_off(path, V, F):
    used = np.unique(F); remap = -np.ones(len(V), int); remap[used] = np.arange(len(used))
    V, F = V[used], remap[F]
    with open(path, "w") as f:
        f.write(f"OFF\n{len(V)} {len(F)} 0\n")
        for v in V: f.write(f"{v[0]:.6g} {v[1]:.6g} {v[2]:.6g}\n")
        for t in F: f.write(f"3 {t[0]} {t[1]} {t[2]}\n")

if __name__ == "__main__":
    name, out, thick, res = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    lo, hi = {"bone": ((-5.6, -1.6, -1.4), (5.6, 1.6, 2.4)),
              "creature": ((-4.0, -1.8, -3.0), (3.6, 1.8, 2.4))}[name]
    lo, hi = np.array(lo), np.array(hi)
    n = np.maximum(np.round((hi - lo) / res).astype(int), 2)
    plate = float(sys.argv[6]) if len(sys.argv) > 6 else 0.0
    V, F = march(lambda p: shape(name, p, thick, plate), lo, hi, n)
    V = smooth(V, F, int(sys.argv[5]) if len(sys.argv) > 5 else 2)
    write_off(out, V, F)
