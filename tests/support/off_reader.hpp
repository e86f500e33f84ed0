// A small OFF reader for tests and benchmarks: the shared meshes are OFF
// files (header "OFF", counts, positions, faces as "n i j k ..."). Faces of
// more than three corners are kept whole in the polygon form and split into
// a fan in the triangle form; "#" comments are skipped.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "mesh/poly_mesh.hpp"
#include "mesh/tri_mesh.hpp"

namespace quorvel::test {

inline PolyMesh read_off_polygons(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot open " + path);
    // "#" starts a comment that runs to the end of its line.
    std::string text, line;
    while (std::getline(file, line)) text += line.substr(0, line.find('#')) + "\n";
    std::istringstream in(text);
    std::string word;
    in >> word;
    if (word.rfind("OFF", 0) != 0) throw std::runtime_error(path + " is not an OFF file");
    std::size_t nv = 0, nf = 0, ne = 0;
    in >> nv >> nf >> ne;
    PolyMesh mesh;
    mesh.positions.resize(nv);
    for (auto& p : mesh.positions) in >> p.x() >> p.y() >> p.z();
    mesh.faces.resize(nf);
    for (auto& face : mesh.faces) {
        std::size_t n = 0;
        in >> n;
        face.resize(n);
        for (auto& c : face) in >> c;
        std::string rest;
        std::getline(in, rest);  // optional colours
    }
    if (!in) throw std::runtime_error("truncated OFF file " + path);
    return mesh;
}

inline TriMesh read_off(const std::string& path) {
    const PolyMesh poly = read_off_polygons(path);
    TriMesh mesh{poly.positions, {}};
    for (const auto& face : poly.faces)
        for (std::size_t k = 1; k + 1 < face.size(); ++k)
            mesh.triangles.push_back({face[0], face[k], face[k + 1]});
    return mesh;
}

#ifdef QUORVEL_TEST_DATA
// A mesh copied into tests/data.
inline TriMesh test_mesh(const std::string& name) {
    return read_off(std::string(QUORVEL_TEST_DATA) + "/" + name);
}
inline PolyMesh test_polygons(const std::string& name) {
    return read_off_polygons(std::string(QUORVEL_TEST_DATA) + "/" + name);
}
#endif

}  // namespace quorvel::test
