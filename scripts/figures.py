#!/usr/bin/python3
"""Remesh meshes with the example host and print figures of input against result.

usage: figures.py [--build DIR] [--settings TEXT] [--quads N[,N...]] [--method M]
                  [--keep DIR] mesh.off [mesh.off ...]
       figures.py --compare in.off out.obj      (figures of an existing result)

Per mesh and quad count: parts, border, non-manifold and misoriented edges and Euler
characteristic (input -> result); faces and the share of quads; folded faces (a corner's scaled Jacobian <= 0
against the face's own mean normal, or the face turned against the normal of the nearest
input triangle: "turned"; sj is the worst corner); two-sided distance over the bounding-box
diagonal (max and mean, by dense point samples); valence-4 share of inner vertices;
for triangle results the smallest corner angle and the share of triangles with a corner
under 30 degrees; the host's wall time. --settings is added to "method = M\nquads = N".
"border" counts border edges, "loops" border loops. Needs python3-numpy and python3-scipy.
"""
import argparse, os, subprocess, sys, tempfile, time
import numpy as np
from scipy.spatial import cKDTree

# render.py and meshstat.py of the shared tools, beside the repository.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "tools"))
from render import load  # noqa
from meshstat import stats  # noqa


def triangulate(fs):
    tris = []
    for f in fs:
        for k in range(1, len(f) - 1):
            tris.append((f[0], f[k], f[k + 1]))
    return np.array(tris, dtype=np.int64).reshape(-1, 3)


def samples(v, tris, n, rng):
    a, b, c = v[tris[:, 0]], v[tris[:, 1]], v[tris[:, 2]]
    area = 0.5 * np.linalg.norm(np.cross(b - a, c - a), axis=1)
    if area.sum() <= 0:
        return v.copy()
    pick = rng.choice(len(tris), size=n, p=area / area.sum())
    r1, r2 = rng.random(n), rng.random(n)
    s = np.sqrt(r1)
    p = (1 - s)[:, None] * a[pick] + (s * (1 - r2))[:, None] * b[pick] + (s * r2)[:, None] * c[pick]
    return np.vstack([p, v[np.unique(tris)]])


def seg_dist2(p, a, b):
    ab = b - a
    t = np.clip(np.einsum("...j,...j->...", p - a, ab) / np.maximum(np.einsum("...j,...j->...", ab, ab), 1e-300), 0, 1)
    d = p - (a + t[..., None] * ab)
    return np.einsum("...j,...j->...", d, d)


def triangle_samples(v, tris):
    """Points on the triangles and the triangle of each: the centroids, and on triangles longer
    than the median edge also points along their edges, so that the nearest samples of a point
    include its nearest triangle even among long slivers (a CAD tessellation's)."""
    a, b, c = v[tris[:, 0]], v[tris[:, 1]], v[tris[:, 2]]
    sides = np.stack([np.linalg.norm(b - a, axis=1), np.linalg.norm(c - b, axis=1), np.linalg.norm(a - c, axis=1)], 1)
    spacing = max(float(np.median(sides)), 1e-300)
    m = np.clip(np.ceil(sides.max(1) / spacing), 1, 64).astype(np.int64)
    pts, owner = [(a + b + c) / 3], [np.arange(len(tris))]
    for k in np.unique(m[m > 1]):
        sel = np.nonzero(m == k)[0]
        t = (np.arange(k) + 0.5) / k
        for p, q in ((a, b), (b, c), (c, a)):
            pts.append((p[sel, None, :] + t[None, :, None] * (q[sel] - p[sel])[:, None, :]).reshape(-1, 3))
            owner.append(np.repeat(sel, k))
    return cKDTree(np.vstack(pts)), np.concatenate(owner)


def nearest_triangle(points, v, tris, samples, k=64):
    """The input triangle nearest to each point, by exact distance among the triangles of the
    k nearest samples (triangle_samples)."""
    tree, owner = samples
    k = min(k, len(owner))
    cand = owner[tree.query(points, k=k)[1].reshape(len(points), k)]
    a, b, c = v[tris[cand, 0]], v[tris[cand, 1]], v[tris[cand, 2]]
    p = points[:, None, :]
    n = np.cross(b - a, c - a)
    nn = np.maximum(np.einsum("...j,...j->...", n, n), 1e-300)
    plane = np.einsum("...j,...j->...", p - a, n)
    q = p - (plane / nn)[..., None] * n
    inside = ((np.einsum("...j,...j->...", np.cross(b - a, q - a), n) >= 0)
              & (np.einsum("...j,...j->...", np.cross(c - b, q - b), n) >= 0)
              & (np.einsum("...j,...j->...", np.cross(a - c, q - c), n) >= 0))
    d_in = plane * plane / nn
    d_edge = np.minimum(np.minimum(seg_dist2(p, a, b), seg_dist2(p, b, c)), seg_dist2(p, c, a))
    d = np.where(inside, d_in, d_edge)
    return cand[np.arange(len(points)), d.argmin(axis=1)]


def edge_uses(fs):
    """How many faces use each undirected edge."""
    und = {}
    for f in fs:
        for k in range(len(f)):
            a, b = f[k], f[(k + 1) % len(f)]
            e = (min(a, b), max(a, b))
            und[e] = und.get(e, 0) + 1
    return und


def border_loops(fs):
    und = edge_uses(fs)
    parent = {}
    def find(x):
        while parent.setdefault(x, x) != x:
            parent[x] = parent[parent[x]]; x = parent[x]
        return x
    for (a, b), n in und.items():
        if n == 1:
            parent[find(a)] = find(b)
    return len({find(x) for x in list(parent)})


def figures(in_path, out_path):
    vi, fi = load(in_path)
    vo, fo = load(out_path)
    si, so = stats(in_path), stats(out_path)
    r = dict(faces=len(fo), sizes=so["sizes"])
    r["border_loops"] = (border_loops(fi), border_loops(fo))
    for key in ("parts", "border_edges", "nonmanifold_edges", "misoriented_edges", "euler"):
        r[key] = (si[key], so[key])
    if not fo:
        return r
    ti, to = triangulate(fi), triangulate(fo)
    diag = np.linalg.norm(vi.max(0) - vi.min(0))
    rng = np.random.default_rng(1)
    pi, po = samples(vi, ti, 200000, rng), samples(vo, to, 200000, rng)
    d_out = cKDTree(pi).query(po)[0]
    d_in = cKDTree(po).query(pi)[0]
    r["dist_max"] = max(d_out.max(), d_in.max()) / diag
    r["dist_mean"] = 0.5 * (d_out.mean() + d_in.mean()) / diag
    # A face is folded when a corner turns against the face's own mean normal (a bow-tie or a
    # concave quad) or when the face turns against the input's normal near its centre.
    ci = (vi[ti[:, 0]] + vi[ti[:, 1]] + vi[ti[:, 2]]) / 3
    ni = np.cross(vi[ti[:, 1]] - vi[ti[:, 0]], vi[ti[:, 2]] - vi[ti[:, 0]])
    ni /= np.maximum(np.linalg.norm(ni, axis=1), 1e-300)[:, None]
    tree = triangle_samples(vi, ti)
    corners_p, corners_a, corners_b, owner = [], [], [], []
    for fidx, f in enumerate(fo):
        m = len(f)
        for k in range(m):
            corners_p.append(f[k]); corners_a.append(f[(k + 1) % m]); corners_b.append(f[(k - 1) % m])
            owner.append(fidx)
    cp, ca, cb, owner = map(np.array, (corners_p, corners_a, corners_b, owner))
    e1, e2 = vo[ca] - vo[cp], vo[cb] - vo[cp]
    l1, l2 = np.linalg.norm(e1, axis=1), np.linalg.norm(e2, axis=1)
    # Newell normal and centre of each face.
    nf = np.zeros((len(fo), 3)); cf = np.zeros((len(fo), 3)); cnt = np.zeros(len(fo))
    cross_pa = np.cross(vo[cp], vo[ca])
    np.add.at(nf, owner, cross_pa)
    np.add.at(cf, owner, vo[cp]); np.add.at(cnt, owner, 1)
    cf /= cnt[:, None]
    nf /= np.maximum(np.linalg.norm(nf, axis=1), 1e-300)[:, None]
    sj = np.einsum("ij,ij->i", np.cross(e1, e2), nf[owner]) / np.maximum(l1 * l2, 1e-300)
    face_min = np.full(len(fo), 1.0)
    np.minimum.at(face_min, owner, sj)
    turned = np.einsum("ij,ij->i", nf, ni[nearest_triangle(cf, vi, ti, tree)]) < 0
    r["folded"] = int(((face_min <= 0) | turned).sum())
    r["turned"] = int(turned.sum())
    r["worst_sj"] = float(face_min.min())
    ang = np.degrees(np.arccos(np.clip(np.einsum("ij,ij->i", e1, e2) / np.maximum(l1 * l2, 1e-300), -1, 1)))
    tri_faces = np.array([len(f) == 3 for f in fo])
    if tri_faces.any():
        tri_corner = tri_faces[owner]
        face_amin = np.full(len(fo), 180.0)
        np.minimum.at(face_amin, owner, ang)
        r["min_angle"] = float(face_amin[tri_faces].min())
        r["under30"] = float((face_amin[tri_faces] < 30).mean())
    # Valence of inner vertices.
    border = edge_uses(fo)
    val = np.zeros(len(vo), dtype=np.int64)
    on_border = np.zeros(len(vo), dtype=bool)
    for (a, b), n in border.items():
        val[a] += 1; val[b] += 1
        if n == 1:
            on_border[a] = on_border[b] = True
    used = np.zeros(len(vo), dtype=bool)
    used[np.unique(to)] = True
    inner = used & ~on_border
    r["valence4"] = float((val[inner] == 4).mean()) if inner.any() else 0.0
    return r


def show(name, q, r, seconds, ok, err):
    if not ok:
        print(f"{name:28s} {q:>6} FAILED {err.strip()[:200]}")
        return
    def pair(k):
        a, b = r[k]
        return f"{a}->{b}" + ("" if a == b else "!")
    quads = r["sizes"].get(4, 0)
    s = (f"{name:28s} {q:>6} faces {r['faces']:>7} quads {100 * quads / max(r['faces'], 1):5.1f}% parts {pair('parts'):7s} border {pair('border_edges'):9s} loops {pair('border_loops'):7s} "
         f"nonman {pair('nonmanifold_edges'):7s} misor {pair('misoriented_edges'):7s} euler {pair('euler'):9s}")
    if "dist_max" in r:
        s += f" folded {r['folded']:>4} (turned {r['turned']}, sj {r['worst_sj']:+.2f}) dist {100*r['dist_max']:.2f}%/{100*r['dist_mean']:.3f}%"
        s += f" val4 {100*r['valence4']:.1f}%"
    if "min_angle" in r:
        s += f" minang {r['min_angle']:.1f} <30 {100*r['under30']:.1f}%"
    s += f" time {seconds:.2f}s"
    print(s, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--settings", default="")
    ap.add_argument("--quads", default="2000,10000")
    ap.add_argument("--method", default="instant-meshes")
    ap.add_argument("--keep")
    ap.add_argument("--compare", action="store_true")
    ap.add_argument("meshes", nargs="+")
    a = ap.parse_args()
    if a.compare:
        r = figures(a.meshes[0], a.meshes[1])
        show(os.path.basename(a.meshes[1]), "-", r, 0.0, True, "")
        return
    host = os.path.join(a.build, "examples", "remesh")
    tmp = a.keep or tempfile.mkdtemp()
    os.makedirs(tmp, exist_ok=True)
    for m in a.meshes:
        for q in a.quads.split(","):
            name = os.path.basename(m).rsplit(".", 1)[0]
            out = os.path.join(tmp, f"{name}_{a.method}_{q}.obj")
            text = f"method = {a.method}\nquads = {q}\n" + a.settings.replace("\\n", "\n")
            t0 = time.time()
            p = subprocess.run([host, "-s", text, m, out], capture_output=True, text=True)
            dt = time.time() - t0
            if p.returncode != 0 or not os.path.exists(out):
                show(name, q, None, dt, False, p.stderr + p.stdout)
                continue
            show(name, q, figures(m, out), dt, True, "")


if __name__ == "__main__":
    main()
