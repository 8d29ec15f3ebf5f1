// The readout lists on their own: choices kept in range of lists that change under them.
#include <gtest/gtest.h>

#include "ATMCD32D.h"
#include "CameraModel.h"
#include "ReadoutLists.h"

namespace atmcd_sim {
namespace {

constexpr uint32_t kOk = ATM_SUCCESS;

// Each test gets its own copy of the emccd512 model and a ReadoutLists built on that copy, so
// edits to the lists do not reach the built-in model or another test. The order of the members
// matters: model_ is constructed first because lists_ is built from it.
class ReadoutListsTest : public ::testing::Test {
 protected:
  ReadoutListsTest() : model_(*FindBuiltInModel("emccd512")), lists_(model_) { lists_.Reset(); }
  CameraModelInfo model_;
  ReadoutLists lists_;
};

TEST_F(ReadoutListsTest, ResetChoosesTheModelsDefaultsAndTheChosenValuesFollow) {
  // Each choice is moved off its default first, so that the values after Reset prove a change.
  // Channel 1 is the 14-bit one with speeds 3 and 1, so speed index 1 gives 1.0.
  ASSERT_EQ(lists_.SetADChannel(1), kOk);
  ASSERT_EQ(lists_.SetHSSpeed(0, 1), kOk);
  ASSERT_EQ(lists_.SetPreAmpGain(2), kOk);
  ASSERT_EQ(lists_.SetOutputAmplifier(1), kOk);
  EXPECT_EQ(lists_.BitDepth(), 14);
  // An index of -1 asks for the chosen entry.
  EXPECT_DOUBLE_EQ(lists_.HsSpeedMHz(-1), 1.0);
  EXPECT_DOUBLE_EQ(lists_.PreAmpGain(-1), 4.9f);
  lists_.Reset();
  EXPECT_EQ(lists_.BitDepth(), 16);
  EXPECT_DOUBLE_EQ(lists_.HsSpeedMHz(-1), 17.0);
  EXPECT_DOUBLE_EQ(lists_.VsSpeedMicroseconds(-1), 0.9f);  // default_vs_speed 2
  EXPECT_DOUBLE_EQ(lists_.PreAmpGain(-1), 1.0);
  EXPECT_EQ(lists_.OutputAmplifier(), 0);
}

TEST_F(ReadoutListsTest, AChoiceTheNewListLacksFallsBackToTheFirst) {
  ASSERT_EQ(lists_.SetHSSpeed(0, 3), kOk);
  ASSERT_EQ(lists_.SetADChannel(1), kOk);  // two speeds: index 3 is gone
  EXPECT_DOUBLE_EQ(lists_.HsSpeedMHz(-1), 3.0);
  ASSERT_EQ(lists_.SetVSSpeed(4), kOk);
  const float two[] = {2.0f, 4.0f};
  lists_.SetVSSpeeds(two, 2);
  EXPECT_DOUBLE_EQ(lists_.VsSpeedMicroseconds(-1), 2.0);
  lists_.SetPreAmpGains(nullptr, 0);
  EXPECT_DOUBLE_EQ(lists_.PreAmpGain(-1), -1);  // an empty list has no chosen entry
  EXPECT_EQ(lists_.SetPreAmpGain(0), static_cast<uint32_t>(ATM_INVALID_FIRST_ARGUMENT));
}

TEST_F(ReadoutListsTest, AChannelPastTheLastIsAddedWithTheChosenChannelsDepth) {
  ASSERT_EQ(lists_.SetADChannel(1), kOk);
  const float speeds[] = {0.5f};
  // The model has channels 0 and 1, so setting index 3 also creates index 2, which gets the depth
  // of chosen channel 1, 14 bits, and no speeds.
  lists_.SetHSSpeeds(3, speeds, 1);
  int channels = 0, depth = 0, count = 0;
  ASSERT_EQ(lists_.GetNumberADChannels(&channels), kOk);
  EXPECT_EQ(channels, 4);
  ASSERT_EQ(lists_.GetBitDepth(2, &depth), kOk);
  EXPECT_EQ(depth, 14);
  ASSERT_EQ(lists_.GetNumberHSSpeeds(2, 0, &count), kOk);
  EXPECT_EQ(count, 0);
  // The model's own lists are what changed: the part keeps no copy.
  EXPECT_EQ(model_.channels.size(), 4u);
}

TEST_F(ReadoutListsTest, ACameraWithoutEmGainHasOneAmplifierForEverySpeedList) {
  // Assigning to model_ swaps the lists under lists_, which keeps working on the same object;
  // Reset then replaces choices made for the earlier model.
  model_ = *FindBuiltInModel("ccd2048");
  lists_.Reset();
  int amplifiers = 0, count = 0;
  ASSERT_EQ(lists_.GetNumberAmp(&amplifiers), kOk);
  EXPECT_EQ(amplifiers, 1);
  EXPECT_EQ(lists_.GetNumberHSSpeeds(0, 1, &count),
            static_cast<uint32_t>(ATM_INVALID_SECOND_ARGUMENT));
  EXPECT_EQ(lists_.SetOutputAmplifier(1), static_cast<uint32_t>(ATM_INVALID_FIRST_ARGUMENT));
}

}  // namespace
}  // namespace atmcd_sim
