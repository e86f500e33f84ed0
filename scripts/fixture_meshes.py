#!/usr/bin/python3
"""Write the procedural test meshes of models whose parts are thin against the target edge.

usage: fixture_meshes.py [OUTDIR [NAME ...]]   (default: tests/data beside this script, every mesh)

- bored_block.off: a 4 x 3 x 1 block with 7 x 5 round bores of diameter 0.3 through it
  (genus 35). At 2000 quads a bore is about one lattice step of the field across, and the
  walls between bores are thinner than one.
- thin_bone.off: a long bone, a shaft of radius 0.3 between two knobs, with a narrow handle
  of radius 0.05 bridging the shaft (genus 1), as an isosurface mesh with its shortest edges
  collapsed (irregular triangles, as a scan gives them).
- fin_block.off: a 2 x 2 x 2 block with a fin 0.04 thick, 1.2 long and 1.6 wide on one side
  and a second, 0.08 thick, 1 high and 1 wide, on the top: flat sides, sharp edges, long thin triangles.
- scanned_bones.off: twenty small bones (a shaft between two knobs each, 0.5 to 1.6 long), apart
  from one another, as isosurface meshes with scanner noise on every vertex: rough facets whose
  creases pass a dihedral test although the shapes are smooth (genus 0 each, twenty parts).

Every mesh is closed, manifold and consistently oriented with outward normals; the script
checks it. The output is the same on every run (nothing is random); the bone takes a few
minutes. Needs python3-numpy.
"""
import os, sys
import numpy as np


# ---------------------------------------------------------------- mesh assembly

class Builder:
    """Vertices merged by position (rounded), triangles added as given."""

    def __init__(self):
        self.ids, self.pos, self.tris = {}, [], []

    def v(self, p):
        key = tuple(np.round(np.asarray(p, dtype=float), 9))
        if key not in self.ids:
            self.ids[key] = len(self.pos)
            self.pos.append(key)
        return self.ids[key]

    def quad(self, a, b, c, d):
        a, b, c, d = self.v(a), self.v(b), self.v(c), self.v(d)
        self.tris.append((a, b, c))
        self.tris.append((a, c, d))

    def strip(self, ring0, ring1, closed):
        n = len(ring0)
        for i in range(n if closed else n - 1):
            j = (i + 1) % n
            self.quad(ring0[i], ring0[j], ring1[j], ring1[i])


def orient_outward(pos, tris):
    """Flip triangles to agree with their neighbours, then make every part's volume positive."""
    pos, tris = np.asarray(pos), [list(t) for t in tris]
    edge_faces = {}
    for f, t in enumerate(tris):
        for k in range(3):
            a, b = t[k], t[(k + 1) % 3]
            edge_faces.setdefault((min(a, b), max(a, b)), []).append(f)
    seen = [False] * len(tris)
    for start in range(len(tris)):
        if seen[start]:
            continue
        seen[start] = True
        part, stack = [start], [start]
        while stack:
            f = stack.pop()
            t = tris[f]
            for k in range(3):
                a, b = t[k], t[(k + 1) % 3]
                for g in edge_faces[(min(a, b), max(a, b))]:
                    if seen[g]:
                        continue
                    u = tris[g]
                    same_way = any(u[m] == a and u[(m + 1) % 3] == b for m in range(3))
                    if same_way:
                        tris[g] = [u[0], u[2], u[1]]
                    seen[g] = True
                    part.append(g)
                    stack.append(g)
        p = pos[np.array([tris[f] for f in part])]
        volume = np.einsum("ij,ij->i", p[:, 0], np.cross(p[:, 1], p[:, 2])).sum()
        if volume < 0:
            for f in part:
                tris[f] = [tris[f][0], tris[f][2], tris[f][1]]
    return tris


def check_closed(name, pos, tris, genus, parts=1):
    uses = {}
    for t in tris:
        for k in range(3):
            a, b = t[k], t[(k + 1) % 3]
            assert (a, b) not in uses, f"{name}: edge used twice one way"
            uses[(a, b)] = 1
    for (a, b) in uses:
        assert (b, a) in uses, f"{name}: border edge"
    used = {v for t in tris for v in t}
    euler = len(used) - len(uses) // 2 + len(tris)
    assert euler == 2 * parts - 2 * genus, f"{name}: Euler {euler}, expected {2 * parts - 2 * genus}"


def write_off(path, pos, tris):
    used = sorted({v for t in tris for v in t})
    index = {v: i for i, v in enumerate(used)}
    with open(path, "w") as f:
        f.write(f"OFF\n{len(used)} {len(tris)} 0\n")
        for v in used:
            f.write("%.6g %.6g %.6g\n" % tuple(pos[v]))
        for t in tris:
            f.write("3 %d %d %d\n" % tuple(index[v] for v in t))


# ---------------------------------------------------------------- the bored block

def bored_block(nx=7, ny=5, size=(4.0, 3.0, 1.0), radius=0.15, per_side=4, layers=6):
    """Square cells of the top and bottom each hold a bore: rings from the cell's square outline
    to the bore's circle, tubes down the bores and grid sides round the block."""
    b = Builder()
    sx, sy, sz = size
    cx, cy = sx / nx, sy / ny
    around = 4 * per_side

    def square_ring(x0, y0):
        # The cell's outline, counter-clockwise from its (-,-) corner, per_side points a side.
        pts = []
        corners = [(x0, y0), (x0 + cx, y0), (x0 + cx, y0 + cy), (x0, y0 + cy)]
        for s in range(4):
            (ax, ay), (bx, by) = corners[s], corners[(s + 1) % 4]
            for i in range(per_side):
                t = i / per_side
                pts.append((ax + t * (bx - ax), ay + t * (by - ay)))
        return pts

    for i in range(nx):
        for j in range(ny):
            x0, y0 = -sx / 2 + i * cx, -sy / 2 + j * cy
            mx, my = x0 + cx / 2, y0 + cy / 2
            outline = square_ring(x0, y0)
            # Circle points at the same angles as the outline points seen from the centre.
            circle = []
            for (px, py) in outline:
                a = np.arctan2(py - my, px - mx)
                circle.append((mx + radius * np.cos(a), my + radius * np.sin(a)))
            for z in (-sz / 2, sz / 2):
                rings = []
                for r in range(3):
                    t = r / 2
                    rings.append([((1 - t) * o[0] + t * c[0], (1 - t) * o[1] + t * c[1], z)
                                  for o, c in zip(outline, circle)])
                for r in range(2):
                    b.strip(rings[r], rings[r + 1], True)
            bore = [[(c[0], c[1], -sz / 2 + sz * l / layers) for c in circle] for l in range(layers + 1)]
            for l in range(layers):
                b.strip(bore[l], bore[l + 1], True)
    # The sides: the block's outline, on the cells' outline points, in rows up the block.
    outline = []
    for i in range(nx * per_side):
        outline.append((-sx / 2 + i * cx / per_side, -sy / 2))
    for j in range(ny * per_side):
        outline.append((sx / 2, -sy / 2 + j * cy / per_side))
    for i in range(nx * per_side):
        outline.append((sx / 2 - i * cx / per_side, sy / 2))
    for j in range(ny * per_side):
        outline.append((-sx / 2, sy / 2 - j * cy / per_side))
    rows = [[(p[0], p[1], -sz / 2 + sz * l / layers) for p in outline] for l in range(layers + 1)]
    for l in range(layers):
        b.strip(rows[l], rows[l + 1], True)
    return b.pos, b.tris, nx * ny


# ---------------------------------------------------------------- the fin block

def fin_block():
    """A union of boxes on a grid with uneven steps; each grid step is cut into as many
    pieces as it is long against `h`, so that neighbouring sides meet without T-junctions."""
    h = 0.25
    xs = [0.0, 0.5, 0.98, 1.02, 1.5, 2.0]
    ys = [0.0, 0.5, 0.96, 1.04, 1.5, 2.0, 3.2]
    zs = [0.0, 0.2, 0.96, 1.04, 1.8, 2.0, 3.0]
    filled = {(i, j, k) for i in range(5) for j in range(5) for k in range(5)}
    for k in (1, 2, 3):          # the side fin: x in [0.98, 1.02], y in [2, 3.2], z in [0.2, 1.8]
        filled.add((2, 5, k))
    for i in (1, 2, 3):          # the top fin: x in [0.5, 1.5], y in [0.96, 1.04], z in [2, 3]
        filled.add((i, 2, 5))
    grids = [xs, ys, zs]
    cuts = [[max(1, int(np.ceil((g[n + 1] - g[n]) / h))) for n in range(len(g) - 1)] for g in grids]

    def line(axis, n, m):
        return grids[axis][n] + (grids[axis][n + 1] - grids[axis][n]) * m / cuts[axis][n]

    b = Builder()
    for c in filled:
        for axis in range(3):
            for side in (0, 1):
                nb = list(c)
                nb[axis] += 1 if side else -1
                if tuple(nb) in filled:
                    continue
                u, w = (axis + 1) % 3, (axis + 2) % 3
                plane = grids[axis][c[axis] + side]
                for a in range(cuts[u][c[u]]):
                    for d in range(cuts[w][c[w]]):
                        def p(da, dd):
                            q = [0.0, 0.0, 0.0]
                            q[axis] = plane
                            q[u] = line(u, c[u], a + da)
                            q[w] = line(w, c[w], d + dd)
                            return q
                        b.quad(p(0, 0), p(1, 0), p(1, 1), p(0, 1))
    return b.pos, b.tris, 0


# ---------------------------------------------------------------- the thin bone

def smooth_union(a, b, k):
    h = np.clip(0.5 + 0.5 * (b - a) / k, 0.0, 1.0)
    return b * (1 - h) + a * h - k * h * (1 - h)


def capsule(p, a, b, r):
    a, b = np.asarray(a), np.asarray(b)
    ab = b - a
    t = np.clip(((p - a) @ ab) / (ab @ ab), 0.0, 1.0)
    return np.linalg.norm(p - (a + t[:, None] * ab), axis=1) - r


def bone_distance(p, handle_radius=0.05):
    shaft = capsule(p, (-3.0, 0, 0), (3.0, 0, 0), 0.3)
    knob_a = np.minimum(np.linalg.norm(p - (-3.2, 0.25, 0), axis=1) - 0.5,
                        np.linalg.norm(p - (-3.2, -0.3, 0.1), axis=1) - 0.45)
    knob_b = np.linalg.norm((p - (3.25, 0, 0)) / (1.0, 0.8, 1.2), axis=1) * 0.8 - 0.45
    d = smooth_union(shaft, knob_a, 0.25)
    d = smooth_union(d, knob_b, 0.25)
    # The handle: a thin tube along an arc over the shaft, from x = -1.2 to x = 1.2.
    centre, span, rise = np.array((0.0, 0.0, 0.0)), 1.2, 0.9
    q = p - centre
    # Distance to the half ellipse x = span cos t, z = rise sin t (t in [0, pi]) in the xz-plane,
    # taken by sampling.
    t = np.linspace(0.0, np.pi, 181)
    curve = np.stack([span * np.cos(t), np.zeros_like(t), rise * np.sin(t)], axis=1)
    best = np.full(len(p), np.inf)
    for c in np.array_split(curve, 12):
        dd = np.linalg.norm(q[:, None, :] - c[None, :, :], axis=2).min(axis=1)
        best = np.minimum(best, dd)
    handle = best - handle_radius
    return smooth_union(d, handle, 0.06)


def marching_tetrahedra(f, axes):
    """The zero set of f on the grid of the three coordinate lists, cubes cut into six
    tetrahedra round their main diagonal."""
    nx, ny, nz = (len(a) for a in axes)
    gx, gy, gz = np.meshgrid(np.arange(nx), np.arange(ny), np.arange(nz), indexing="ij")
    pts = np.stack([axes[0][gx], axes[1][gy], axes[2][gz]], axis=-1).reshape(-1, 3)
    vals = f(pts)
    vals = np.where(np.abs(vals) < 1e-9, 1e-9, vals)
    vid = np.arange(nx * ny * nz).reshape(nx, ny, nz)
    corner = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
    tets = [(0, 5, 1, 6), (0, 1, 2, 6), (0, 2, 3, 6), (0, 3, 7, 6), (0, 7, 4, 6), (0, 4, 5, 6)]
    cube = np.stack([vid[dx:nx - 1 + dx, dy:ny - 1 + dy, dz:nz - 1 + dz].ravel() for dx, dy, dz in corner], axis=1)
    # Only cubes the surface passes through.
    s = vals[cube] < 0
    mixed = s.any(axis=1) & ~s.all(axis=1)
    cube = cube[mixed]
    edge_vertex = {}
    out_pos, out_tris = [], []

    def cut(a, b):
        key = (min(a, b), max(a, b))
        if key not in edge_vertex:
            fa, fb = vals[a], vals[b]
            t = fa / (fa - fb)
            edge_vertex[key] = len(out_pos)
            out_pos.append(pts[a] + t * (pts[b] - pts[a]))
        return edge_vertex[key]

    for c in cube:
        for tet in tets:
            v = [c[k] for k in tet]
            inside = [x for x in v if vals[x] < 0]
            outside = [x for x in v if vals[x] >= 0]
            if len(inside) in (0, 4):
                continue
            if len(inside) == 1 or len(inside) == 3:
                one = inside[0] if len(inside) == 1 else outside[0]
                rest = outside if len(inside) == 1 else inside
                out_tris.append([cut(one, r) for r in rest])
            else:
                a, b = inside
                c0, d = outside
                out_tris.append([cut(a, c0), cut(a, d), cut(b, d)])
                out_tris.append([cut(a, c0), cut(b, d), cut(b, c0)])
    return np.array(out_pos), out_tris


def drop_short_edges(pos, tris, shortest, passes=30):
    """Collapse edges shorter than `shortest` into their middles, shortest first, keeping the
    mesh manifold (the two ends share exactly two neighbours) and no triangle turned over;
    a vertex is touched once per pass."""
    pos = np.array(pos, dtype=float)
    tris = [list(t) for t in tris]
    for _ in range(passes):
        nbrs, faces_of = {}, {}
        for f, t in enumerate(tris):
            for k in range(3):
                a, b = t[k], t[(k + 1) % 3]
                nbrs.setdefault(a, set()).add(b)
                nbrs.setdefault(b, set()).add(a)
                faces_of.setdefault(t[k], []).append(f)
        edges = {(min(t[k], t[(k + 1) % 3]), max(t[k], t[(k + 1) % 3])) for t in tris for k in range(3)}
        short = sorted((np.linalg.norm(pos[a] - pos[b]), a, b) for a, b in edges)
        target = np.arange(len(pos))
        touched = set()
        dead = set()
        for length, a, b in short:
            if length >= shortest:
                break
            if a in touched or b in touched or len(nbrs[a] & nbrs[b]) != 2:
                continue
            mid = 0.5 * (pos[a] + pos[b])
            turned = False
            for f in set(faces_of[a]) | set(faces_of[b]):
                t = tris[f]
                if a in t and b in t:
                    continue
                old = pos[t]
                new = np.array([mid if v in (a, b) else pos[v] for v in t])
                n0 = np.cross(old[1] - old[0], old[2] - old[0])
                n1 = np.cross(new[1] - new[0], new[2] - new[0])
                if n0 @ n1 <= 0.2 * np.linalg.norm(n0) * np.linalg.norm(n1):
                    turned = True
                    break
            if turned:
                continue
            pos[a] = mid
            target[b] = a
            touched.update(nbrs[a] | nbrs[b] | {a, b})
        if (target == np.arange(len(pos))).all():
            break
        tris = [u for u in ([int(target[v]) for v in t] for t in tris) if len(set(u)) == 3]
    return pos, tris


def graded_axis(lo, hi, coarse, fine_lo, fine_hi, fine):
    """Grid lines from lo to hi, `fine` apart in [fine_lo, fine_hi] and about `coarse` apart
    elsewhere."""
    def run(a, b, h):
        n = max(1, int(np.ceil((b - a) / h)))
        return list(a + (b - a) * np.arange(n) / n)
    return np.array(run(lo, fine_lo, coarse) + run(fine_lo, fine_hi, fine) + run(fine_hi, hi, coarse) + [hi])


def thin_bone(coarse=0.08, fine=0.03):
    axes = (graded_axis(-4.0, 4.0, coarse, -1.45, 1.45, fine),
            graded_axis(-1.0, 1.0, coarse, -0.15, 0.15, fine),
            graded_axis(-0.9, 1.2, coarse, 0.1, 1.05, fine))
    pos, tris = marching_tetrahedra(bone_distance, axes)
    pos, tris = drop_short_edges(pos, tris, 0.6 * coarse)
    return pos, tris, 1


# ---------------------------------------------------------------- the scanned bones

def scanned_bones(count=20, step=0.06, noise=0.25, radii=(0.07, 0.16)):
    """Bones on a 5 x 4 layout, each meshed on its own grid of `step` and shaken by up to
    `noise` x `step` along a fixed pseudo-random direction per vertex."""
    rng = np.random.RandomState(26)
    pos_all, tris_all = [], []
    for i in range(count):
        length = rng.uniform(0.5, 1.6)
        radius = rng.uniform(*radii)
        knob = radius * rng.uniform(1.4, 2.0)
        centre = np.array(((i % 5) * 2.0, (i // 5) * 1.2, 0.0))
        tilt = rng.uniform(-0.4, 0.4)
        axis = np.array((np.cos(tilt), np.sin(tilt), rng.uniform(-0.2, 0.2)))
        axis /= np.linalg.norm(axis)
        a, b = centre - 0.5 * length * axis, centre + 0.5 * length * axis
        side = np.cross(axis, (0.0, 0.0, 1.0))
        side /= np.linalg.norm(side)
        knob_a, knob_b = a + 0.3 * knob * side, b - 0.2 * knob * side

        def bone(p, a=a, b=b, r=radius, ka=knob_a, kb=knob_b, k=knob):
            d = smooth_union(capsule(p, a, b, r), np.linalg.norm(p - ka, axis=1) - k, 0.5 * r)
            return smooth_union(d, np.linalg.norm((p - kb) / (1.0, 1.2, 0.9), axis=1) - 0.9 * k, 0.5 * r)

        lo = np.minimum(a, b) - 2.5 * knob
        hi = np.maximum(a, b) + 2.5 * knob
        axes = tuple(np.arange(lo[d], hi[d] + step, step) for d in range(3))
        pos, tris = marching_tetrahedra(bone, axes)
        pos, tris = drop_short_edges(pos, tris, 0.5 * step)
        used = sorted({v for t in tris for v in t})
        index = {v: j for j, v in enumerate(used)}
        pos = np.asarray(pos)[used]
        shake = rng.normal(size=pos.shape)
        shake /= np.linalg.norm(shake, axis=1)[:, None]
        pos = pos + noise * step * rng.uniform(0.0, 1.0, size=(len(pos), 1)) * shake
        base = sum(len(p) for p in pos_all)
        pos_all.append(pos)
        tris_all += [[index[v] + base for v in t] for t in tris]
    return np.vstack(pos_all), tris_all, 0, count


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data")
    wanted = set(sys.argv[2:])
    for name, make in (("bored_block", bored_block), ("fin_block", fin_block), ("thin_bone", thin_bone),
                       ("scanned_bones", scanned_bones)):
        if wanted and name not in wanted:
            continue
        made = make()
        pos, tris, genus = made[:3]
        parts = made[3] if len(made) > 3 else 1
        tris = orient_outward(pos, tris)
        check_closed(name, pos, tris, genus, parts)
        path = os.path.join(out, name + ".off")
        write_off(path, np.asarray(pos), tris)
        print(f"{path}: {len(tris)} triangles, genus {genus}")


if __name__ == "__main__":
    main()
