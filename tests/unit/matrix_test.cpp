/*
 * Checks the matrix module and the OpenGL version test against hand-worked numbers. The matrix
 * calls act on whichever matrix was selected last, so the fixture drains the shared stack, selects
 * the model matrix and resets it before a test reads results through current(). Expected values
 * come from a plain product, from known rotations and projections, or from pushing a probe vector
 * through matrix_vector. Stack misuse is observed through captured log lines, since the refused
 * calls leave the matrix as it was.
 */
#include "gl.h"
#include "log.h"
#include "log_capture.h"
#include "matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

using M = std::array<float, 16>;

// Takes a copy by value, so a result can be kept while later calls change the selected matrix.
M current()
{
    M m;
    memcpy(m.data(), matrix_current, sizeof(float) * 16);
    return m;
}
void load(const M& m) { matrix_load(m.data()); }
M identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
// Plain column-major product a x b.
M product(const M& a, const M& b)
{
    // The braces zero the array, which the += below relies on.
    M r{};
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++)
            for (int k = 0; k < 4; k++)
                r[4 * c + row] += a[4 * k + row] * b[4 * c + k];
    return r;
}
void expect_near(const M& a, const M& b, float tolerance = 1e-5f)
{
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(a[i], b[i], tolerance) << "element " << i;
}

class Matrix : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Popping writes into the selected matrix, so the stack is drained before the identity is
        // set, not after.
        while (matrix_stack_depth() > 0)
            matrix_pop();
        matrix_select(matrix_model);
        matrix_identity();
    }
    void TearDown() override
    {
        // Leftover pushes would otherwise use up part of the eight places the next test counts on.
        while (matrix_stack_depth() > 0)
            matrix_pop();
        matrix_select(matrix_view);
    }
};

TEST_F(Matrix, MultiplyPremultipliesAndTranslatePostmultiplies)
{
    // Here a scales by (2, 3, 4) and moves by (1, 2, 3), while b turns 90 degrees about z and
    // moves by (5, 6, 7). They do not commute, so a swapped order shows: the translation of a x b
    // is (11, 20, 31), that of b x a is (3, 7, 10).
    const M a = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
    const M b = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    matrix_multiply(a.data());
    expect_near(current(), a);
    load(b);
    matrix_multiply(a.data());
    expect_near(current(), product(a, b));
    // Translation is applied before the existing transform: M x T.
    load(b);
    matrix_translate(1, 2, 3);
    M t = identity();
    t[12] = 1, t[13] = 2, t[14] = 3;
    expect_near(current(), product(b, t));
}

TEST_F(Matrix, RotationNormalisesItsAxis)
{
    matrix_rotate(90, 0, 0, 2);
    const M by_two = current();
    matrix_identity();
    matrix_rotate(90, 0, 0, 1);
    expect_near(current(), by_two);
    // +x turns to +y.
    float v[4] = {1, 0, 0, 1};
    matrix_vector(v);
    EXPECT_NEAR(v[0], 0, 1e-6);
    EXPECT_NEAR(v[1], 1, 1e-6);
    const M before = current();
    // A zero axis has no direction to normalise, so the call must leave the matrix exactly as it
    // was.
    matrix_rotate(33, 0, 0, 0);
    EXPECT_EQ(current(), before);
}

TEST_F(Matrix, PointAtTurnsXTowardsTheDirection)
{
    matrix_point_at(1, 0, 0);
    EXPECT_EQ(current(), identity());
    matrix_point_at(0, 1, 0);
    M expected;
    // The projection matrix serves as scratch space for the expected rotation, keeping the
    // point_at result in the model matrix until both are compared.
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_rotate(90, 0, 0, 1);
    expected = current();
    matrix_select(matrix_model);
    expect_near(current(), expected);
    const struct { float d[3]; } directions[] = {{{0, 0, 1}}, {{1, 1, 0}}, {{-2, 0.5f, 3}}};
    for (auto& c : directions) {
        matrix_identity();
        matrix_point_at(c.d[0], c.d[1], c.d[2]);
        float w[4] = {1, 0, 0, 1};
        matrix_vector(w);
        const float length = std::sqrt(c.d[0] * c.d[0] + c.d[1] * c.d[1] + c.d[2] * c.d[2]);
        for (int a = 0; a < 3; a++)
            EXPECT_NEAR(w[a], c.d[a] / length, 1e-5) << a;
    }
}

TEST_F(Matrix, StackHoldsEightAndReportsMisuse)
{
    LogCapture log;
    // Each level gets its own x translation, so the pops below can prove last-in, first-out order.
    for (int i = 0; i < 8; i++) {
        matrix_identity();
        matrix_translate(float(i), 0, 0);
        matrix_push();
    }
    matrix_identity();
    matrix_translate(99, 0, 0);
    matrix_push(); // the ninth: refused
    EXPECT_EQ(matrix_stack_depth(), 8);
    EXPECT_EQ(current()[12], 99) << "the current matrix is unchanged";
    for (int i = 7; i >= 0; i--) {
        matrix_pop();
        EXPECT_EQ(current()[12], float(i));
    }
    matrix_pop(); // underflow: unchanged
    EXPECT_EQ(current()[12], 0);
    // The stack stores values: a projection pushed and popped into the model.
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_scale(3);
    matrix_push();
    matrix_select(matrix_model);
    matrix_pop();
    EXPECT_EQ(current()[0], 3);
    int overflow = 0, underflow = 0;
    std::istringstream lines(log.text());
    for (std::string text; std::getline(lines, text);) {
        const bool fatal = text.find(" FATAL ") != std::string::npos;
        // Adding the bool counts matching lines, which shows that one misuse logs exactly once.
        overflow += fatal && text.find("Matrix stack overflow!") != std::string::npos;
        underflow += fatal && text.find("Matrix stack underflow!") != std::string::npos;
    }
    EXPECT_EQ(overflow, 1);
    EXPECT_EQ(underflow, 1);
}

TEST_F(Matrix, ProjectionsMatchTheClassicMatrices)
{
    matrix_ortho(0, 800, 0, 600, -1, 1);
    float v[4] = {800, 600, 0, 1};
    matrix_vector(v);
    EXPECT_NEAR(v[0], 1, 1e-6);
    EXPECT_NEAR(v[1], 1, 1e-6);
    matrix_identity();
    // A 90 degree field gives a vertical factor of 1 / tan(45) = 1, and aspect 2 halves it for x.
    // With near 1 and far 100 the depth terms are -(100 + 1) / 99 and -2 * 100 * 1 / 99.
    matrix_perspective(90, 2, 1, 100);
    const M p = current();
    EXPECT_NEAR(p[0], 0.5f, 1e-5);
    EXPECT_NEAR(p[5], 1.0f, 1e-5);
    EXPECT_NEAR(p[10], -101.0f / 99.0f, 1e-5);
    EXPECT_NEAR(p[11], -1.0f, 1e-6);
    EXPECT_NEAR(p[14], -200.0f / 99.0f, 1e-5);
    EXPECT_EQ(p[15], 0.0f);
    // A point on the near plane maps to depth -1; w keeps the undivided value.
    float n[4] = {0, 0, -1, 1};
    matrix_vector(n);
    EXPECT_NEAR(n[2], -1, 1e-5);
    EXPECT_NEAR(n[3], 1, 1e-6);

    matrix_identity();
    matrix_look_at(10, 5, 10, 10, 5, 0, 0, 1, 0);
    // Looking along -z from (10, 5, 10): the centre lands on the -z axis in eye space.
    float c[4] = {10, 5, 0, 1};
    matrix_vector(c);
    EXPECT_NEAR(c[0], 0, 1e-5);
    EXPECT_NEAR(c[1], 0, 1e-5);
    EXPECT_NEAR(c[2], -10, 1e-5);
}

TEST(GlVersion, BuffersFromVersionTwo)
{
    const struct { const char* version; bool buffers; } cases[] = {
        {"1.1 Mesa", false}, {"1.5", false}, {"2.1 Mesa 22.3", true}, {"4.6 (Compatibility Profile)", true},
        {"", false}, {"junk", false},
    };
    // Only versions with a major number of 2 or more qualify; text without a leading number, and
    // null, count as no buffers.
    for (auto& c : cases)
        EXPECT_EQ(gl_version_uses_buffers(c.version), c.buffers) << c.version;
    EXPECT_FALSE(gl_version_uses_buffers(nullptr));
}

} // namespace
