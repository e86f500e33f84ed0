/*
 * Pins the exact user-facing text of the Error variants and the rules for reaching into a Result
 * or Status. Errors are made by named factories and turned into text by display_error, which
 * either returns a string or appends to one. Misuse, such as reading the wrong side of a Result or
 * an index out of range, throws InternalFault instead of returning an Error.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {
namespace QUORVEL_UNITY_ID {

TEST(ErrorTest, texts_of_every_variant) {
    struct Case {
        Error error;
        const char* text;
    };
    // Curve indices are stored from 0 and shown from 1, so {0, 2, 10} reads "1, 3, 11". Exactly
    // one curve takes the singular wording; an empty list takes the plural and leaves two blanks
    // where the numbers would stand.
    const Case cases[] = {
        {Error::parse("expected 'key = value'", 7), "parse error at line 7: expected 'key = value'"},
        {Error::invalid_mesh("mesh has no triangles"), "invalid mesh: mesh has no triangles"},
        {Error::invalid_parameters("x"), "invalid parameters: x"},
        {Error::numerical("the system is not positive definite: y"),
         "numerical failure: the system is not positive definite: y"},
        {Error::stopped(), "stopped on request"},
        {Error::locked_curves({}, "r"),
         "locked curves  could not be held (r): unlock them to let the quads go their way there, "
         "or draw them elsewhere"},
        {Error::locked_curves({4}, "too tight"),
         "locked curve 5 could not be held (too tight): unlock it to let the quads go their way "
         "there, or draw it elsewhere"},
        {Error::locked_curves({0, 2, 10}, "r"),
         "locked curves 1, 3, 11 could not be held (r): unlock them to let the quads go their way "
         "there, or draw them elsewhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(display_error(c.error), c.text);
    }
}

TEST(ErrorTest, io_carries_the_system_text) {
    const auto code = std::make_error_code(std::errc::no_such_file_or_directory);
    // The system's wording differs between platforms, so the expected text is built from the same
    // code.
    EXPECT_EQ(display_error(Error::io(code)), "i/o error: " + code.message());
    EXPECT_EQ(Error::io(code).kind(), ErrorKind::Io);
}

TEST(ErrorTest, display_appends_to_the_sink) {
    std::string sink = "piece 2: ";
    display_error(Error::stopped(), sink);
    EXPECT_EQ(sink, "piece 2: stopped on request");
}

TEST(ErrorTest, result_holds_value_or_error) {
    Result<int> good = 3;
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 3);
    EXPECT_THROW((void)good.error(), InternalFault);

    Result<int> bad = Error::stopped();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Stopped);
    EXPECT_THROW((void)*bad, InternalFault);

    // A default Status means success; there is no value to hold.
    Status ok;
    EXPECT_TRUE(ok);
    Status failed = Error::numerical("n");
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "n");
}

TEST(ErrorTest, checked_index_is_an_internal_fault) {
    std::vector<int> v{1, 2};
    EXPECT_EQ(at(v, 1), 2);
    // Index 2 equals the size, the first one out of range.
    EXPECT_THROW(at(v, 2), InternalFault);
    EXPECT_THROW(QUORVEL_CHECK(v.empty(), "a broken record"), InternalFault);
}

}  // namespace QUORVEL_UNITY_ID
}  // namespace
}  // namespace quorvel
