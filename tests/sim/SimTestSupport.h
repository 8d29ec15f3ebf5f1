// Fixture of the simulator tests: a camera reset before and after each test, and small helpers.
#ifndef TESTS_SIM_SIM_TEST_SUPPORT_H
#define TESTS_SIM_SIM_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "ATMCD32D.h"
#include "atmcd_sim.h"

class SimTest : public ::testing::Test {
 protected:
  // The simulator's own environment would change what power-on means.
  void SetUp() override {
    unsetenv("ATMCD_SIM_CAMERA");
    unsetenv("ATMCD_SIM_TIME_SCALE");
    SimReset();
  }
  void TearDown() override { SimReset(); }

  // An initialised camera of the given model with the clock at the given speed.
  void Open(const char *model = "emccd512", double time_scale = 0) {
    ASSERT_EQ(SimSelectModel(model), 0) << model;
    SimSetTimeScale(time_scale);
    ASSERT_EQ(Initialize(const_cast<char *>("")), static_cast<uint32_t>(ATM_SUCCESS));
  }
};

// The camera's timings as GetAcquisitionTimings answers them; -1 where it wrote nothing.
struct Timings {
  float exposure = -1, accumulate = -1, kinetic = -1;
};

inline Timings ReadTimings() {
  Timings t;
  EXPECT_EQ(GetAcquisitionTimings(&t.exposure, &t.accumulate, &t.kinetic), ATM_SUCCESS);
  return t;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Until the drawing thread, held by SimHoldRendering, parks with a frame it took (bounded).
inline bool AwaitParkedRendering() {
  const auto start = std::chrono::steady_clock::now();
  while (SimRenderingParked() == 0) {
    if (SecondsSince(start) > 10) return false;
    std::this_thread::yield();
  }
  return true;
}

// Until another thread sleeps in an SDK wait (bounded): what a test ending that wait waits for.
inline bool AwaitWaitInProgress() {
  const auto start = std::chrono::steady_clock::now();
  while (SimWaitsInProgress() == 0) {
    if (SecondsSince(start) > 10) return false;
    std::this_thread::yield();
  }
  return true;
}

#endif  // TESTS_SIM_SIM_TEST_SUPPORT_H
