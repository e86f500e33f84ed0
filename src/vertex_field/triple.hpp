// A plain f64 triple for the innermost loops of the field passes, whose
// arithmetic is written out in the order Eigen evaluates the same Vec3
// expressions: the numbers are those of Eigen to the last bit, and the
// compiler sees every operation (Eigen's small fixed-size expressions are
// not always inlined there at -O2).
#pragma once

#include <cmath>

#include "base/vec3.hpp"

namespace quorvel {

struct Triple {
    double x, y, z;
};

inline Triple load(const Vec3& v) { return {v.x(), v.y(), v.z()}; }
inline Vec3 store(const Triple& t) { return {t.x, t.y, t.z}; }
inline Triple operator+(const Triple& a, const Triple& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Triple operator-(const Triple& a, const Triple& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Triple operator*(double s, const Triple& a) { return {s * a.x, s * a.y, s * a.z}; }
inline Triple operator/(const Triple& a, double s) { return {a.x / s, a.y / s, a.z / s}; }
inline double dot(const Triple& a, const Triple& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Triple cross(const Triple& a, const Triple& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(const Triple& a) { return std::sqrt(dot(a, a)); }
inline bool all_finite(const Triple& a) {
    return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

}  // namespace quorvel
