/*
 * Checks the hierarchy kind of cross-field solver on three closed meshes remeshed towards 2000
 * triangles. The indices of each field must add up to the total that the topology of the mesh
 * fixes. One solver object serves all the surfaces and solves each twice, so state left over from
 * an earlier call must not change an angle.
 */
#include "crossfield/hierarchy_solver.hpp"

#include <gtest/gtest.h>

#include "crossfield/make_solver.hpp"
#include "preprocess/preprocessor.hpp"
#include "support/off_reader.hpp"

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

int index_sum(const CrossField& field) {
    int sum = 0;
    for (const std::int8_t i : field.index) sum += i;
    return sum;
}

TEST(HierarchySolverTest, the_seeded_field_obeys_the_euler_characteristic) {
    // With chi = 2 - 2 * genus, genus 0, 1 and 2 give chi 2, 0 and -2, hence the sums 8, 0 and -8.
    const struct {
        const char* file;
        int sum;  // 4 chi quarter turns
    } cases[] = {{"sphere966.off", 8}, {"knot1.off", 0}, {"double-torus-example.off", -8}};
    const auto solver = make_cross_field_solver(CrossFieldSolverKind::Hierarchy);
    EXPECT_EQ(solver->kind(), CrossFieldSolverKind::Hierarchy);
    for (const auto& c : cases) {
        auto surface = make_preprocessor(PreprocessKind::IsotropicRemesh)->prepare(test::test_mesh(c.file),
                                                         {.edge_angle = 30.0, .triangles = 2000});
        ASSERT_TRUE(surface) << c.file;
        auto outcome = solver->solve(*surface, CrossFieldInput{0.05, 3});
        ASSERT_TRUE(outcome) << c.file << ": " << outcome.error().message();
        ASSERT_EQ(outcome->field.angle.size(), surface->mesh.triangles.size());
        EXPECT_EQ(index_sum(outcome->field), c.sum) << c.file;
        EXPECT_EQ(outcome->n_solves, 0u);

        auto again = solver->solve(*surface, CrossFieldInput{0.05, 3});
        ASSERT_TRUE(again);
        EXPECT_EQ(again->field.angle, outcome->field.angle) << c.file;
    }
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
