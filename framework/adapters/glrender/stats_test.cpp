// The GPU times of the statistics against a driver whose timer queries say what the test wants:
// a result not yet available is never read, and one that cannot be a measurement is not reported.
#include "framework/adapters/glrender/stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/adapters/glrender/gl.h"

namespace lumelui::glrender {
namespace {

// The driver's answers, for the query functions below.
struct FakeQueries {
  GLint available = 0;
  GLuint64 result = 0;
  int reads = 0;  // GL_QUERY_RESULT asked
} fake;

void APIENTRY genQueries(GLsizei n, GLuint* ids) {
  for (GLsizei i = 0; i < n; ++i) ids[i] = static_cast<GLuint>(i + 1);
}
void APIENTRY deleteQueries(GLsizei, const GLuint*) {}
void APIENTRY beginQuery(GLenum, GLuint) {}
void APIENTRY endQuery(GLenum) {}
void APIENTRY getQueryObjectiv(GLuint, GLenum pname, GLint* v) {
  if (pname == GL_QUERY_RESULT_AVAILABLE) *v = fake.available;
}
void APIENTRY getQueryObjectui64v(GLuint, GLenum pname, GLuint64* v) {
  if (pname == GL_QUERY_RESULT) {
    ++fake.reads;
    *v = fake.result;
  }
}

// Puts the fake query functions into the process-wide table for one test, and the real ones back.
class StatsQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = gl;
    gl.GenQueries = genQueries;
    gl.DeleteQueries = deleteQueries;
    gl.BeginQuery = beginQuery;
    gl.EndQuery = endQuery;
    gl.GetQueryObjectiv = getQueryObjectiv;
    gl.GetQueryObjectui64v = getQueryObjectui64v;
    fake = FakeQueries{};
  }
  void TearDown() override { gl = saved_; }

 private:
  Functions saved_;
};

TEST_F(StatsQueries, OnlyABelievableAvailableResultIsReported) {
  struct Case {
    const char* name;
    GLint available;
    GLuint64 result;
    std::chrono::milliseconds between;  // wall time between the two lists
    uint64_t want;
    int reads;
  } cases[] = {
      {"available, 2 ms", 1, 2'000'000, std::chrono::milliseconds(20), 2'000'000, 1},
      {"not available: not read", 0, 3'441'456'197'000'000, std::chrono::milliseconds(20), 0, 0},
      // A driver's result at about the machine's uptime, marked available.
      {"available, longer than the wall time", 1, 3'441'456'197'000'000, std::chrono::milliseconds(20), 0, 1},
      {"available, a second after 20 ms", 1, 1'000'000'000, std::chrono::milliseconds(20), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatsCollector s;
    s.Want(true);
    s.Enable();
    fake = FakeQueries{c.available, c.result, 0};
    s.Begin();
    s.End();
    EXPECT_EQ(s.Last().GPUNanos, 0u) << "no list was timed before the first";
    EXPECT_EQ(fake.reads, 0);
    std::this_thread::sleep_for(c.between);
    s.Begin();
    s.End();
    EXPECT_EQ(s.Last().GPUNanos, c.want);
    EXPECT_EQ(fake.reads, c.reads);
    s.Release();
  }
}

}  // namespace
}  // namespace lumelui::glrender
