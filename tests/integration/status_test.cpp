/*
 * Checks that the running service answers GET /api/status with 200.
 */
#include "support/service_fixture.h"

TEST_F(ServiceFixture, StatusAnswers) {
    auto r = get("/api/status");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, 200);
}
