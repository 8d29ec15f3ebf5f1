// What the camera tells of itself (model, serial, type, pixel size) and the camera-time switch.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "params/ParamsFixture.h"

namespace params_test {
namespace {

using velmora::IntPar;
using velmora::RealPar;
using velmora::StringPar;

// Checks the parameters by which an open camera describes itself, and the switch for its time
// stamps. A table of expected answers runs against three simulated models; the other tests start
// from an open camera and compare answers, logged SDK calls and printed messages. Answers are
// compared as text with the type in front, such as "i:" or "r:", and a failed read becomes
// "status" and its code. ClearCaptures comes before a step whose calls or messages are counted, so
// that earlier ones don't mix in.
struct FactsCase {
  const char *model;
  const char *camera_model, *camera_serial, *camera_type, *pixel_width, *pixel_height;
};

void PrintTo(const FactsCase &c, std::ostream *os) { *os << c.model; }

// 13.5 is exact in binary, like the whole numbers, so the pixel sizes print without a tail of
// float digits.
const FactsCase kFacts[] = {
    {"emccd512", "s:SIM-EM512", "i:5120001", "s:emccd", "r:16", "r:16"},
    {"emccd1024", "s:SIM-EM1024", "i:10240002", "s:emccd", "r:13", "r:13"},
    {"ccd2048", "s:SIM-CCD2048", "i:20480003", "s:ccd", "r:13.5", "r:13.5"},
};

class FactsByModelTest : public OpenCameraTest, public ::testing::WithParamInterface<FactsCase> {
 protected:
  FactsByModelTest() : OpenCameraTest(GetParam().model) {}
};

TEST_P(FactsByModelTest, CameraTellsItsModelSerialTypeAndPixelSize) {
  const FactsCase &c = GetParam();
  EXPECT_EQ(Read("camera_model"), c.camera_model);
  EXPECT_EQ(Read("camera_serial"), c.camera_serial);
  EXPECT_EQ(Read("camera_type"), c.camera_type);
  EXPECT_EQ(Read("pixel_width"), c.pixel_width);
  // The mixed case is deliberate: the name must be found whatever its letter case.
  EXPECT_EQ(Read("Pixel_Height"), c.pixel_height);
  EXPECT_EQ(Read("camera_timestamps"), "s:off") << "off after every open";
  EXPECT_EQ(Read("camera_timestamps_values"), "s:on s:off");
}

INSTANTIATE_TEST_SUITE_P(Models, FactsByModelTest, ::testing::ValuesIn(kFacts));

// Asked when first read after an open and kept for the open: one SDK call each, whatever the
// number of reads; pixel_width and pixel_height share one question, camera_type the
// capabilities' one.
TEST_F(OpenCameraTest, FactsAreAskedOnceAnOpen) {
  const char *const kNames[] = {"camera_model", "camera_serial", "camera_type", "pixel_width",
                                "pixel_height", "readout_time"};
  // The second pass expects the same five calls again, which shows that a new open drops the
  // answers kept from the one before.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first open" : "after a new open");
    ClearCaptures(true);
    for (int read = 0; read < 3; ++read) {
      // rfind with position 0 gives 0 just when the text begins with "status", so this says that
      // the read succeeded.
      for (const char *name : kNames) EXPECT_NE(Read(name).rfind("status", 0), 0u) << name;
    }
    // 18 reads make five calls, in the order in which kNames first needs them. Reordering kNames
    // means reordering this list. pixel_height adds no call because pixel_width has already asked.
    EXPECT_EQ(SdkCalls(), (std::vector<std::string>{"GetHeadModel()", "GetCameraSerialNumber()",
                                                    "GetCapabilities()", "GetPixelSize()",
                                                    "GetReadOutTime()"}));
    EXPECT_TRUE(Messages().empty());
    Reopen();
  }
}

// A refused question is no answer: it is asked again at the next read.
TEST_F(OpenCameraTest, RefusedFactIsAskedAgain) {
  struct RefusalCase {
    const char *name, *function;
    uint32_t code;
    std::string status, message;
  };
  // The cases use different SDK functions on purpose: an answer kept from an earlier case would
  // leave no call to refuse. ATM_ERROR and ATM_ERROR_ACK come out as 5330, ATM_NOT_SUPPORTED and
  // ATM_NOT_AVAILABLE as 5331.
  const RefusalCase cases[] = {
      {"camera_model", "GetHeadModel", ATM_ERROR_ACK, "status 5330",
       "Error in reading the camera model. Error code: 20013"},
      {"camera_serial", "GetCameraSerialNumber", ATM_NOT_SUPPORTED, "status 5331",
       "Error in reading the camera serial number. Error code: 20991"},
      {"camera_type", "GetCapabilities", ATM_NOT_AVAILABLE, "status 5331",
       "Error in reading the camera capabilities. Error code: 20992"},
      {"pixel_height", "GetPixelSize", ATM_ERROR, "status 5330",
       "Error in reading the pixel size. Error code: 20001"},
      {"readout_time", "GetReadOutTime", ATM_ERROR, "status 5330",
       "Error in reading the readout time. Error code: 20001"},
  };
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCaptures(true);
    // Skips no call and refuses one, so the first read below fails and the second gets through.
    SimFail(c.function, c.code, 0, 1);
    EXPECT_EQ(Read(c.name), c.status);
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    EXPECT_NE(Read(c.name).rfind("status", 0), 0u);
    // One refused call and one answered. A count of 1 would mean that the refusal had been kept as
    // the answer.
    EXPECT_EQ(SimCallCountOf(c.function), 2);
  }
}

// The facts describe the camera, not the settings: reading them changes nothing.
TEST_F(OpenCameraTest, ReadingFactsChangesNoSetting) {
  const std::string before = RecordSnapshot();
  for (const char *name : {"camera_model", "camera_serial", "camera_type", "pixel_width",
                           "pixel_height", "readout_time", "frame_time", "acquisition_start"}) {
    // The status is left unchecked: frame_time and acquisition_start have no answer before a timed
    // frame, and a refused read must leave the record alone too.
    std::vector<Vcpar> values;
    Get(name, &values);
  }
  EXPECT_EQ(RecordSnapshot(), before);
}

std::string ReadoutOfTheCamera() {
  char text[64];
  std::snprintf(text, sizeof text, "r:%.17g", static_cast<double>(static_cast<float>(
                                                  SimReadoutTime())));
  return text;
}

// The readout time follows the settings: kept until the next one, then asked again.
TEST_F(OpenCameraTest, ReadoutTimeIsAskedAgainAfterASetting) {
  // Taken from the simulator directly, which adds nothing to the GetReadOutTime count checked
  // below.
  const std::string fastest = ReadoutOfTheCamera();
  EXPECT_EQ(Read("readout_time"), fastest);
  EXPECT_EQ(Read("readout_time"), fastest);
  EXPECT_EQ(SimCallCountOf("GetReadOutTime"), 1);
  ASSERT_EQ(Set("hs_speed", RealPar(1.0)), FG_OK);
  // Guards the next check: if the time were the same at both speeds, an outdated answer would pass
  // unnoticed.
  ASSERT_NE(ReadoutOfTheCamera(), fastest) << "the slowest speed reads out longer";
  EXPECT_EQ(Read("readout_time"), ReadoutOfTheCamera());
  EXPECT_EQ(SimCallCountOf("GetReadOutTime"), 2);
  ASSERT_EQ(Set("binning", IntPar(2)), FG_OK);
  EXPECT_EQ(Read("readout_time"), ReadoutOfTheCamera());
  // The count proves the new question by itself, even if binning should leave the readout time as
  // it was.
  EXPECT_EQ(SimCallCountOf("GetReadOutTime"), 3);
}

TEST_F(OpenCameraTest, TimestampsSwitchTheCameraMetadata) {
  ClearCaptures(true);
  ASSERT_EQ(Set("camera_timestamps", StringPar("ON")), FG_OK);
  // The capabilities are asked before the switch, because a camera without metadata must be
  // refused before SetMetaData.
  EXPECT_EQ(SdkCalls(), (std::vector<std::string>{"GetCapabilities()", "SetMetaData(1)"}));
  EXPECT_EQ(Read("camera_timestamps"), "s:on");
  // Clears the log but not what the plug-in has kept, so a second GetCapabilities would show up
  // below.
  SimClearLog();
  ASSERT_EQ(Set("camera_timestamps", StringPar("on")), FG_OK);
  ASSERT_EQ(Set("camera_timestamps", StringPar("off")), FG_OK);
  EXPECT_EQ(SdkCalls(), (std::vector<std::string>{"SetMetaData(0)"}))
      << "on while on asks nothing; the capabilities are kept";
  EXPECT_EQ(Read("camera_timestamps"), "s:off");
  // An unknown word is a wrong value, while a number is a wrong type, even 1.
  EXPECT_EQ(Set("camera_timestamps", StringPar("yes")), FG_ERR_PARAM_VALUE);
  EXPECT_EQ(Set("camera_timestamps", IntPar(1)), FG_ERR_PARAM_TYPE);
  ClearCaptures(true);
  SimFail("SetMetaData", ATM_ERROR, 0, 1);
  EXPECT_EQ(Set("camera_timestamps", StringPar("on")), FG_ERR_SET_PARAM);
  EXPECT_EQ(Messages(), std::vector<std::string>{
                            "Error in setting the camera time stamps. Error code: 20001"});
  // The setting follows the camera: a switch the SDK refused must not read back as on.
  EXPECT_EQ(Read("camera_timestamps"), "s:off");
}

// No frame was grabbed with the camera's time on: no frame time to answer.
TEST_F(OpenCameraTest, NoFrameTimeBeforeATimedFrame) {
  for (const char *name : {"frame_time", "acquisition_start"}) {
    SCOPED_TRACE(name);
    ClearCaptures(true);
    EXPECT_EQ(Read(name), "status 5331");
    EXPECT_EQ(Messages(),
              std::vector<std::string>{
                  "The last frame has no camera time: none was grabbed with 'camera_timestamps' "
                  "on."});
    // The refusal comes from the plug-in's own state, without asking the camera.
    EXPECT_EQ(SimCallCount(), 0);
  }
  ASSERT_EQ(Set("camera_timestamps", StringPar("on")), FG_OK);
  EXPECT_EQ(Read("frame_time"), "status 5331") << "switched on, but no frame since";
}

// A camera whose capabilities lack metadata refuses the time stamps; off needs nothing.
TEST_F(PlainCcdTest, TimestampsRefusedWithoutMetadata) {
  // The status is the same with low-level printing on or off; just the message depends on it.
  for (bool low_level : {true, false}) {
    ClearCaptures(low_level);
    EXPECT_EQ(Set("camera_timestamps", StringPar("on")), FG_ERR_NOT_AVAILABLE);
    EXPECT_EQ(Messages(), low_level ? std::vector<std::string>{"This camera has no per-frame "
                                                               "time stamps (metadata)."}
                                    : std::vector<std::string>{});
    EXPECT_EQ(SimCallCountOf("SetMetaData"), 0);
    EXPECT_EQ(Read("camera_timestamps"), "s:off");
  }
  ClearCaptures(true);
  EXPECT_EQ(Set("camera_timestamps", StringPar("off")), FG_OK);
  // Switching off what is already off succeeds without a single call, not even one for the
  // capabilities.
  EXPECT_EQ(SimCallCount(), 0);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Read("frame_time"), "status 5331");
}

}  // namespace
}  // namespace params_test
