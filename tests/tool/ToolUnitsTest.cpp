// Tests of emccd-acq's small units: setting types, latency percentiles, the preview's display
// range and the SDK code notes on plug-in messages.
#include <gtest/gtest.h>

#include <vector>

#include "GrabStats.h"
#include "ImageFiles.h"
#include "OutputFolder.h"
#include "ParamValues.h"
#include "StatusText.h"
#include "FgOperator.h"

namespace {

// One row of the typing table. The type tag decides which expectation counts: `integer` is
// compared just for VPAR_INT rows, `real` just for VPAR_REAL rows, and string rows compare with
// the parsed setting's own text, so their two zeros are fillers.
struct SettingCase {
  const char *argument;
  uint8_t type;
  int32_t integer;
  double real;
  const std::vector<Vcpar> *value_list = nullptr;  // the plug-in's NAME_values answer
};

// The expected type depends on the name as well as the text: exposure=1 becomes a real, while
// unknown=3 stays an integer. 99999999999 is beyond the int32_t maximum of 2147483647, so that
// time-out must turn into a real and not wrap.
TEST(ToolUnits, SettingTypeFollowsTheParameter) {
  const std::vector<Vcpar> trigger_words = {velmora::StringPar("internal"),
                                            velmora::StringPar("hardware"),
                                            velmora::StringPar("software")};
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
      {"trigger_source=1", VPAR_STRING, 0, 0, &trigger_words},  // a word parameter: its text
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
    // ASSERT, not EXPECT: after a failed parse there is no setting worth typing, so the test ends
    // here.
    ASSERT_TRUE(acq::ParseSetting(c.argument, &s, &error)) << c.argument;
    // The list can overrule the type found by parsing. trigger_source=1 reads as a number, but its
    // list holds words, so it must go out as the text "1".
    if (c.value_list) acq::TypeSetting(*c.value_list, &s);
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
  // No equals sign, no name, and nothing at all. An empty value is a different matter: the
  // em_gain_mode= row above parses and gives an empty string.
  for (const char *bad : {"exposure", "=3", ""}) {
    acq::Setting s;
    std::string error;
    EXPECT_FALSE(acq::ParseSetting(bad, &s, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// The spellings differ in case and sign, and one name is unknown, so the refusal must depend on
// the value and not on a table of real parameters.
TEST(ToolUnits, SettingsWithoutAFiniteNumberRefused) {
  for (const char *bad : {"exposure=nan", "exposure=-inf", "hs_speed=NaN", "unknown=infinity",
                          "target_temperature=inf"}) {
    acq::Setting s;
    std::string error;
    EXPECT_FALSE(acq::ParseSetting(bad, &s, &error)) << bad;
    // The wording is checked too, which separates this refusal from the one for text that is not a
    // plain decimal number.
    EXPECT_NE(error.find("not a finite number"), std::string::npos) << error;
  }
}

// Parses an argument the calling test takes for valid. It returns a value, so it cannot use
// ASSERT; a parse failure is recorded and the caller goes on with whatever the setting then holds.
acq::Setting Parsed(const char *argument) {
  acq::Setting s;
  std::string error;
  EXPECT_TRUE(acq::ParseSetting(argument, &s, &error)) << argument;
  return s;
}

// A value that starts as a number must be a plain decimal one in full: the camera is never sent
// 16 for 0x10, nor 10 for 10ms.
TEST(ToolUnits, SettingNumbersArePlainDecimals) {
  // Each value begins like a number and then breaks off: another base, a unit, a decimal comma, a
  // second point, an exponent without digits, a leading space. Reading just the valid start would
  // send a wrong value without notice.
  for (const char *bad : {"exposure=0x10", "exposure=10ms", "exposure=1,5", "exposure=1.5.2",
                          "binning=2x", "exposure=1e", "exposure= 5", "exposure=-.5s",
                          "grab_timeout=-1-2", "em_gain=0b101"}) {
    acq::Setting s;
    std::string error;
    EXPECT_FALSE(acq::ParseSetting(bad, &s, &error)) << bad;
    EXPECT_NE(error.find("is not a plain decimal number"), std::string::npos) << error;
  }
  // Digits may be missing on one side of the point, and a plus sign or a full exponent is allowed.
  // Text that does not start a number, even a lone minus, passes as a word.
  for (const char *good : {"exposure=.5", "exposure=5.", "exposure=+2", "exposure=1e-3",
                           "exposure=2.5E+1", "target_temperature=-20", "shutter_mode=open",
                           "exposure=fast", "trigger_source=-", "em_gain_mode=dac_255"}) {
    acq::Setting s;
    std::string error;
    EXPECT_TRUE(acq::ParseSetting(good, &s, &error)) << good << ": " << error;
  }
  // Being accepted is not enough: the exponent must be applied and the plus sign dropped, giving
  // 0.001 and the integer 7.
  EXPECT_EQ(acq::ToVcpar(Parsed("exposure=1e-3")).value.d, 0.001);
  EXPECT_EQ(acq::ToVcpar(Parsed("unknown=+7")).value.i, 7);
}

// Matching also rewrites the setting. The listed 2.4f widens to 2.4000000953674316, which is not
// equal to the double 2.4, so a typed 2.4 must both find that entry and be replaced by it.
TEST(ToolUnits, ListedValueMatchedAndSentAsListed) {
  const std::vector<Vcpar> gains = {velmora::RealPar(1.0), velmora::RealPar(double(2.4f)),
                                    velmora::RealPar(double(4.9f))};
  // Words match whatever their case and go out in the listed spelling, OPEN as open. A number
  // against a word list is kNotApplicable, not kNoMatch, so CheckSetting does not refuse it as
  // unlisted.
  const std::vector<Vcpar> words = {velmora::StringPar("auto"), velmora::StringPar("open")};
  const std::vector<Vcpar> channels = {velmora::IntPar(0), velmora::IntPar(1)};
  // `word`, when set, selects the string comparison; otherwise `sent` holds the number. Both are
  // ignored in rows that expect no match.
  struct Case {
    const char *argument;
    const std::vector<Vcpar> *list;
    acq::ListMatch match;
    double sent;  // the real or integer sent on a match
    const char *word;
  };
  const Case cases[] = {
      {"preamp_gain=2.4", &gains, acq::ListMatch::kMatched, double(2.4f), nullptr},
      {"preamp_gain=2.40", &gains, acq::ListMatch::kMatched, double(2.4f), nullptr},
      {"preamp_gain=1", &gains, acq::ListMatch::kMatched, 1.0, nullptr},
      {"preamp_gain=2.4000000953674316", &gains, acq::ListMatch::kMatched, double(2.4f), nullptr},
      {"preamp_gain=2.5", &gains, acq::ListMatch::kNoMatch, 0, nullptr},
      {"preamp_gain=2", &gains, acq::ListMatch::kNoMatch, 0, nullptr},
      {"preamp_gain=high", &gains, acq::ListMatch::kNoMatch, 0, nullptr},
      {"shutter_mode=OPEN", &words, acq::ListMatch::kMatched, 0, "open"},
      {"shutter_mode=1", &words, acq::ListMatch::kNotApplicable, 0, nullptr},
      {"shutter_mode=shut", &words, acq::ListMatch::kNoMatch, 0, nullptr},
      {"ad_channel=1", &channels, acq::ListMatch::kMatched, 1, nullptr},
      {"ad_channel=2", &channels, acq::ListMatch::kNoMatch, 0, nullptr},
  };
  for (const Case &c : cases) {
    acq::Setting s = Parsed(c.argument);
    EXPECT_EQ(acq::MatchListed(*c.list, &s), c.match) << c.argument;
    if (c.match != acq::ListMatch::kMatched) continue;
    const Vcpar v = acq::ToVcpar(s);
    if (c.word) {
      EXPECT_STREQ(v.value.s, c.word) << c.argument;
    } else if (v.type == VPAR_INT) {
      // An int32_t fits a double exactly, so keeping the expected integer in `sent` and casting it
      // back loses nothing.
      EXPECT_EQ(v.value.i, int32_t(c.sent)) << c.argument;
    } else {
      EXPECT_EQ(v.value.d, c.sent) << c.argument;
    }
  }
  // An empty list means there is nothing to choose from, which must not count as a failed match;
  // otherwise parameters without a list could be refused as unlisted.
  acq::Setting any = Parsed("preamp_gain=2");
  EXPECT_EQ(acq::MatchListed({}, &any), acq::ListMatch::kNotApplicable);
}

TEST(ToolUnits, ReadBackComparedWithTheValueAsked) {
  // A number asked of a word parameter is an index into this list, counted from 0: shutter_mode=2
  // agrees with "close" and not with "open", which is at 1. The numeric rows get the same list and
  // must not be disturbed by it.
  const std::vector<Vcpar> words = {velmora::StringPar("auto"), velmora::StringPar("open"),
                                    velmora::StringPar("close")};
  struct Case {
    const char *argument;
    Vcpar read;
    bool same;
  };
  const Case cases[] = {
      {"exposure=0.02", velmora::RealPar(double(0.02f)), true},
      {"exposure=1", velmora::RealPar(1.0), true},
      {"preamp_gain=2.4", velmora::RealPar(2.0), false},
      {"target_temperature=-20.7", velmora::IntPar(-20), false},
      {"target_temperature=-20", velmora::IntPar(-20), true},
      {"vs_speed=0.5", velmora::RealPar(double(0.3f)), false},
      {"shutter_mode=Open", velmora::StringPar("open"), true},
      {"shutter_mode=2", velmora::StringPar("close"), true},
      {"shutter_mode=2", velmora::StringPar("open"), false},
      {"binning=2", velmora::IntPar(2), true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(acq::ReadsBackAsAsked(Parsed(c.argument), {c.read}, words), c.same) << c.argument;
  }
}

// The region names come out in a fixed order whatever order they were given in: vertical_binning
// is given before binning here and must follow it. The remaining settings come after them in their
// given order, exposure before em_gain.
TEST(ToolUnits, RegionSettingsOrderedBinningSizeStart) {
  std::vector<acq::Setting> given;
  for (const char *a : {"exposure=1", "start_column=100", "image_width=100", "em_gain=5",
                        "vertical_binning=2", "binning=2", "start_row=3", "image_height=9"}) {
    given.push_back(Parsed(a));
  }
  std::vector<std::string> names;
  for (const acq::Setting &s : acq::OrderSettings(given)) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"binning", "vertical_binning", "image_width",
                                             "image_height", "start_column", "start_row",
                                             "exposure", "em_gain"}));
}

// A double that was widened from a float prints with the few digits that identify the float, so
// 2.4000000953674316 shows as 2.4. One third computed as a double is no such value and keeps all
// 16 digits.
TEST(ToolUnits, RealsShownInTheirShortestForm) {
  struct Case {
    double value;
    const char *text;
  };
  for (const Case c : {Case{double(2.4f), "2.4"}, Case{double(0.1f), "0.1"}, Case{10.0, "10"},
                       Case{17.0, "17"}, Case{0.1, "0.1"}, Case{1.0 / 3, "0.3333333333333333"},
                       Case{1e-5, "1e-05"}, Case{123456.0, "123456"}}) {
    EXPECT_EQ(acq::ShortReal(c.value), c.text) << c.value;
  }
}

TEST(ToolUnits, JsonCarriesTheShortestFormBesideTheExactValue) {
  const Vcpar single = velmora::RealPar(double(0.1f));
  // The exact form keeps what the widened float really holds; the shortest form below is for
  // reading.
  EXPECT_EQ(acq::ValueToJson(single).dump(), "0.10000000149011612");
  EXPECT_EQ(acq::ShortestToJson(single).dump(), "0.1");
  EXPECT_EQ(acq::ShortestToJson(velmora::IntPar(5)).dump(), "5");
  EXPECT_EQ(acq::ShortestToJson(velmora::StringPar("on")).dump(), "\"on\"");
  const std::vector<Vcpar> gains = {velmora::RealPar(1.0), velmora::RealPar(double(2.4f))};
  // A whole real keeps its ".0" in JSON, unlike in ShortReal, so a reader can still tell it from
  // an integer.
  EXPECT_EQ(acq::ShortestValuesToJson(gains, false).dump(), "[1.0,2.4]");
  // The flag unwraps a single value: true gives the bare number, false keeps the array around it.
  EXPECT_EQ(acq::ShortestValuesToJson({single}, true).dump(), "0.1");
  EXPECT_EQ(acq::ShortestValuesToJson({single}, false).dump(), "[0.1]");
}

// The first failed grab is retried at once, every later one in the row waits 10 ms doubling to
// 1 s, and never longer than the grab would wait for its frame.
TEST(ToolUnits, FailedGrabsInARowBackOff) {
  // `grab_timeout_ms` also caps the wait; a negative one sets no cap, which leaves the 1 s limit
  // alone in force.
  struct Case {
    int64_t failures_in_a_row;
    double grab_timeout_ms;
    double wait_ms;
  };
  // From the second failure on the wait is 10 ms times 2 to the power of n - 2: 8 failures give
  // 640, 9 would give 1280 and are held at 1000. A million failures must not overflow the
  // doubling. With a time-out of 50, the 80 ms due after 5 failures become 50.
  for (const Case c : {Case{0, 5000, 0}, Case{1, 5000, 0}, Case{2, 5000, 10}, Case{3, 5000, 20},
                       Case{4, 5000, 40}, Case{8, 5000, 640}, Case{9, 5000, 1000},
                       Case{1000000, 5000, 1000}, Case{2, -1, 10}, Case{30, -1, 1000},
                       Case{5, 50, 50}, Case{2, 5, 5}, Case{3, 0, 0}}) {
    EXPECT_EQ(acq::BackoffMilliseconds(c.failures_in_a_row, c.grab_timeout_ms), c.wait_ms)
        << c.failures_in_a_row << " failures, time-out " << c.grab_timeout_ms;
  }
}

// Only the names the grab command writes are a run's files; every other name is the user's.
TEST(ToolUnits, RunFilesAreExactlyTheNamesTheToolWrites) {
  // A frame number has at least six digits, and seven are fine once a run passes 999999. The
  // suffix .part is accepted after a name that is itself a run file's.
  for (const char *name : {"frame_000000.tif", "frame_123456.fits", "frame_1234567.tif",
                           "frames.tif", "frames.ome.tif", "frames.fits", "preview.png",
                           "frame_000042.tif.part", "frames.fits.part", "preview.png.part"}) {
    EXPECT_TRUE(acq::IsRunFile(name)) << name;
  }
  // Near misses: too few digits, a wrong or longer extension, another letter case, a prefix, and
  // .part behind a name that is not a run file's.
  for (const char *name : {"frames.txt", "frame_notes.md", "frame_12.tif", "frame_000001.png",
                           "frame_000001.tif.bak", "frame_abcdef.tif", "frames.tiff",
                           "frames.ome.tiff", "preview.png.old", "notes.part", "frames.txt.part",
                           "frame_.tif", "Frames.tif", "frame_000001.TIF", "summary.json",
                           "my_preview.png"}) {
    EXPECT_FALSE(acq::IsRunFile(name)) << name;
  }
}

// The nearest rank is the percentage of the count, rounded up, and the result is a real sample,
// not an average. Ten samples put the median at rank 5, giving 5 and not 5.5, and p99 at rank 9.9,
// rounded up to 10.
TEST(ToolUnits, LatencyPercentilesByNearestRank) {
  std::vector<double> hundred;
  // Filled from 100 down to 1, so the summary cannot rely on sorted input.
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
  // No samples must be handled without reading an element; the count of 0 tells the caller that
  // there are no latencies to show.
  EXPECT_EQ(acq::SummarizeLatencies({}).count, 0u);
}

// 25 frames in 5 s make 5.0 frames/s, and the 75 left at that pace take 15 s.
TEST(ToolUnits, ProgressShowsRateElapsedAndEta) {
  acq::ProgressInfo p;
  p.done = 25;
  p.total = 100;
  p.grabbed = 25;
  p.elapsed = 5.0;
  EXPECT_EQ(acq::ProgressText(p), "25/100 frames  5.0 frames/s  elapsed 0:05  ETA 0:15");
  // Failed grabs lower the rate but not the progress: 23 grabbed in 5 s show 4.6 frames/s, while
  // the ETA still follows the 25 done and stays at 0:15. Worked out from 4.6 it would be 0:16.
  p.failed = 2;
  p.grabbed = 23;
  EXPECT_EQ(acq::ProgressText(p), "25/100 frames  4.6 frames/s  elapsed 0:05  ETA 0:15  2 failed");
  // With nothing done and no time elapsed there is no pace to divide by, so the rate is shown as
  // 0.0 and the ETA as a question mark.
  acq::ProgressInfo start;
  start.total = 10;
  EXPECT_EQ(acq::ProgressText(start), "0/10 frames  0.0 frames/s  elapsed 0:00  ETA ?");
  EXPECT_EQ(acq::FormatDuration(59.4), "0:59");
  EXPECT_EQ(acq::FormatDuration(61), "1:01");
  // Hours appear once they are needed and do not wrap into days; a negative duration is shown as
  // zero.
  EXPECT_EQ(acq::FormatDuration(3600 * 27 + 62), "27:01:02");
  EXPECT_EQ(acq::FormatDuration(-1), "0:00");
}

// The ramp holds each value from 999 down to 0 once, so values and pixel counts agree: 0.5 % of
// 1000 is 5 pixels, the values 0 to 4, which lie below the low end 5, and 999 pixels lie below the
// high end.
TEST(ToolUnits, PreviewRangeFromPercentiles) {
  std::vector<uint16_t> ramp(1000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint16_t(ramp.size() - 1 - i);
  const acq::StretchRange r = acq::PercentileRange(ramp.data(), ramp.size(), 0.5, 99.9);
  EXPECT_EQ(r.low, 5);
  EXPECT_EQ(r.high, 999);

  // A few hot pixels do not set the range.
  std::vector<uint16_t> spots(10000, 100);
  // Five of 10000 pixels are 0.05 %, less than the 0.1 % left above the 99.9 percentile, so the
  // high end stays at 100.
  for (size_t i = 0; i < 5; ++i) spots[i * 1000] = 65535;
  const acq::StretchRange s = acq::PercentileRange(spots.data(), spots.size(), 0.5, 99.9);
  EXPECT_EQ(s.low, 100);
  // Both ends are equal for a flat image, so code that scales by high minus low has to expect a
  // width of zero.
  EXPECT_EQ(s.high, 100);
}

// The code is found after "Error code:" as well as after "Err:", and the note is appended with the
// message itself left as it was.
TEST(ToolUnits, MessagesGetTheMeaningOfTheirSdkCode) {
  EXPECT_EQ(acq::AnnotateMessage("Error while waiting for the new grab. Error code: 20024"),
            "Error while waiting for the new grab. Error code: 20024 [SDK: a wait ended without a "
            "frame]");
  EXPECT_EQ(acq::AnnotateMessage("Error set emgain mode. Err: 20991"),
            "Error set emgain mode. Err: 20991 [SDK: feature not supported by this camera]");
  EXPECT_EQ(acq::AnnotateMessage("Error aborting the active acquisition. Error code: 20078"),
            "Error aborting the active acquisition. Error code: 20078 [SDK: not possible in the "
            "current trigger or acquisition mode]");
  EXPECT_EQ(acq::AnnotateMessage("Failed setting the shutter mode."),
            "Failed setting the shutter mode.");
  // An unknown code adds no note, just like a message without a code. DescribeStatus below
  // differs: it says that the status is not known.
  EXPECT_EQ(acq::AnnotateMessage("Error code: 12345"), "Error code: 12345");
  EXPECT_EQ(acq::DescribeStatus(5322), "5322 (waiting for a frame failed or timed out)");
  EXPECT_EQ(acq::DescribeStatus(4242), "4242 (status not known to this tool)");
}

}  // namespace
