// Tests of emccd-acq's small units: setting types, latency percentiles, the preview's display
// range and the SDK code notes on plug-in messages.
#include <gtest/gtest.h>

#include <vector>

#include "GrabStats.h"
#include "ImageFiles.h"
#include "ParamValues.h"
#include "StatusText.h"

namespace {

struct SettingCase {
  const char *argument;
  uint8_t type;
  int32_t integer;
  double real;
};

TEST(ToolUnits, SettingTypeFollowsTheParameter) {
  const SettingCase cases[] = {
      {"exposure=1", VPAR_REAL, 0, 1.0},
      {"EXPOSURE=0.5", VPAR_REAL, 0, 0.5},
      {"target_temperature=-20", VPAR_REAL, 0, -20.0},
      {"hs_speed=10", VPAR_REAL, 0, 10.0},
      {"binning=2", VPAR_INT, 2, 0},
      {"grab_timeout=-1", VPAR_INT, -1, 0},
      {"binning=2.5", VPAR_REAL, 0, 2.5},            // sent as it reads: the plug-in refuses it
      {"grab_timeout=99999999999", VPAR_REAL, 0, 99999999999.0},
      {"shutter_mode=2", VPAR_INT, 2, 0},
      {"shutter_mode=open", VPAR_STRING, 0, 0},
      {"trigger_source=1", VPAR_STRING, 0, 0},       // a word parameter takes its text
      {"cooler=on", VPAR_STRING, 0, 0},
      {"exposure=fast", VPAR_STRING, 0, 0},
      {"unknown=3", VPAR_INT, 3, 0},
      {"unknown=3.5", VPAR_REAL, 0, 3.5},
      {"unknown=abc", VPAR_STRING, 0, 0},
      {"em_gain_mode=", VPAR_STRING, 0, 0},
  };
  for (const SettingCase &c : cases) {
    acq::Setting s;
    std::string error;
    ASSERT_TRUE(acq::ParseSetting(c.argument, &s, &error)) << c.argument;
    const Vcpar v = acq::ToVcpar(s);
    EXPECT_EQ(v.type, c.type) << c.argument;
    if (c.type == VPAR_INT) {
      EXPECT_EQ(v.value.i, c.integer) << c.argument;
    } else if (c.type == VPAR_REAL) {
      EXPECT_EQ(v.value.d, c.real) << c.argument;
    } else {
      EXPECT_STREQ(v.value.s, s.text.c_str()) << c.argument;
    }
  }
  for (const char *bad : {"exposure", "=3", ""}) {
    acq::Setting s;
    std::string error;
    EXPECT_FALSE(acq::ParseSetting(bad, &s, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(ToolUnits, LatencyPercentilesByNearestRank) {
  std::vector<double> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(i);
  const acq::LatencySummary s = acq::SummarizeLatencies(hundred);
  EXPECT_EQ(s.count, 100u);
  EXPECT_EQ(s.min, 1);
  EXPECT_EQ(s.median, 50);
  EXPECT_EQ(s.p99, 99);
  EXPECT_EQ(s.max, 100);

  const acq::LatencySummary one = acq::SummarizeLatencies({7.5});
  EXPECT_EQ(one.min, 7.5);
  EXPECT_EQ(one.median, 7.5);
  EXPECT_EQ(one.p99, 7.5);
  EXPECT_EQ(one.max, 7.5);

  const acq::LatencySummary ten = acq::SummarizeLatencies({5, 1, 9, 3, 7, 2, 8, 4, 6, 10});
  EXPECT_EQ(ten.median, 5);
  EXPECT_EQ(ten.p99, 10) << "with fewer than 100 grabs p99 is the slowest";
  EXPECT_EQ(acq::SummarizeLatencies({}).count, 0u);
}

TEST(ToolUnits, PreviewRangeFromPercentiles) {
  std::vector<uint16_t> ramp(1000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint16_t(ramp.size() - 1 - i);
  const acq::StretchRange r = acq::PercentileRange(ramp.data(), ramp.size(), 0.5, 99.9);
  EXPECT_EQ(r.low, 5);
  EXPECT_EQ(r.high, 999);

  // A few hot pixels do not set the range.
  std::vector<uint16_t> spots(10000, 100);
  for (size_t i = 0; i < 5; ++i) spots[i * 1000] = 65535;
  const acq::StretchRange s = acq::PercentileRange(spots.data(), spots.size(), 0.5, 99.9);
  EXPECT_EQ(s.low, 100);
  EXPECT_EQ(s.high, 100);
}

TEST(ToolUnits, MessagesGetTheMeaningOfTheirSdkCode) {
  EXPECT_EQ(acq::AnnotateMessage("Error while waiting for the new grab. Error code: 20024"),
            "Error while waiting for the new grab. Error code: 20024 [SDK: a wait ended without a "
            "frame]");
  EXPECT_EQ(acq::AnnotateMessage("Error set emgain mode. Err: 20991"),
            "Error set emgain mode. Err: 20991 [SDK: feature not supported by this camera]");
  EXPECT_EQ(acq::AnnotateMessage("Failed setting the shutter mode."),
            "Failed setting the shutter mode.");
  EXPECT_EQ(acq::AnnotateMessage("Error code: 12345"), "Error code: 12345");
  EXPECT_EQ(acq::DescribeStatus(5322), "5322 (waiting for a frame failed or timed out)");
  EXPECT_EQ(acq::DescribeStatus(4242), "4242 (status not known to this tool)");
}

}  // namespace
