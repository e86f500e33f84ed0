#include "boundary.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "bake_handle.hpp"
#include "level_handle.hpp"
#include "reflection_handle.hpp"
#include "repair_handle.hpp"
#include "surface_handle.hpp"

namespace quorvel::capi {
namespace {
namespace QUORVEL_UNITY_ID {

// What a family's C functions make of its out-of-memory handle.
struct FamilyAnswers {
    bool ok = true;  // the _ok answer (for a laid curve: it has points)
    std::string error;
};

// Runs a creator whose work and whose failed handle both run out of
// memory, then asks the family's functions about the handle it returns
// and frees it twice: the shared handle is never released.
template <class Handle, class Ok, class Error, class Free>
FamilyAnswers out_of_memory_answers(Ok ok, Error error, Free release) {
    const auto no_memory = []() -> std::unique_ptr<Handle> { throw std::bad_alloc(); };
    Handle* h = contained_handle<Handle>(no_memory, no_memory);
    EXPECT_TRUE(is_out_of_memory(h));
    EXPECT_EQ(h, contained_handle<Handle>(no_memory, no_memory));
    release(h);
    release(h);
    return {ok(h) != 0, error(h)};
}

TEST(BoundaryTest, a_creator_out_of_memory_returns_the_shared_failed_handle) {
    struct Case {
        const char* family;
        FamilyAnswers answers;
    };
    const Case cases[] = {
        {"reflection check",
         out_of_memory_answers<ReflectionHandle>(quorvel_reflection_ok, quorvel_reflection_error,
                                                 quorvel_reflection_free)},
        {"reflection repair", out_of_memory_answers<RepairHandle>(
                                  quorvel_repair_ok, quorvel_repair_error, quorvel_repair_free)},
        {"height baking", out_of_memory_answers<BakedHandle>(quorvel_baked_ok, quorvel_baked_error,
                                                             quorvel_baked_free)},
        {"level projection", out_of_memory_answers<LevelHandle>(
                                 quorvel_level_ok, quorvel_level_error, quorvel_level_free)},
        {"surface", out_of_memory_answers<SurfaceHandle>(quorvel_surface_ok, quorvel_surface_error,
                                                         quorvel_surface_free)},
        {"laid curve",
         out_of_memory_answers<LaidHandle>(quorvel_laid_point_count, quorvel_laid_error,
                                           quorvel_laid_free)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        EXPECT_FALSE(c.answers.ok);
        EXPECT_EQ(c.answers.error, "quorvel ran out of memory");
    }
}

TEST(BoundaryTest, the_failed_handle_is_taken_while_it_can_be_made) {
    // Work that runs out of memory still gets the family's own failed
    // handle when that one can be allocated; only a handle that the
    // creator made is released.
    RepairHandle* h = contained_repair([]() -> std::unique_ptr<RepairHandle> {
        throw std::bad_alloc();
    });
    EXPECT_FALSE(is_out_of_memory(h));
    EXPECT_STREQ(quorvel_repair_error(h), "quorvel failed unexpectedly while repairing");
    quorvel_repair_free(h);
    RepairHandle* made = contained_handle<RepairHandle>(
        [] { return std::make_unique<RepairHandle>(); },
        []() -> std::unique_ptr<RepairHandle> { throw std::bad_alloc(); });
    EXPECT_FALSE(is_out_of_memory(made));
    quorvel_repair_free(made);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel::capi
