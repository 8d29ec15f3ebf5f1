// The built-in models as files: each parses and holds every value the simulator had before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CameraModel.h"

namespace atmcd_sim {
namespace {

// What the simulator answered before its models were files: every value, assigned one by one.
std::vector<CameraModelInfo> ExpectedModels() {
  // The order of the push_back calls matters: the test below pairs entry i here with
  // kEmbeddedModels[i] and BuiltInModels()[i], so a model added or moved there has to be added or
  // moved here in the same place.
  std::vector<CameraModelInfo> models;

  CameraModelInfo emccd512;
  emccd512.name = "emccd512";
  emccd512.width = 512;
  emccd512.height = 512;
  emccd512.max_bin = 16;
  emccd512.camera_count = 1;
  // Each channel is a bit depth followed by its horizontal speeds in MHz. The 16-bit channel
  // offers four speeds and the 14-bit one two, so a speed index is only meaningful together with
  // its channel.
  emccd512.channels = {{16, {17.0f, 10.0f, 5.0f, 1.0f}}, {14, {3.0f, 1.0f}}};
  emccd512.vs_speeds_us = {0.3f, 0.5f, 0.9f, 1.7f, 3.3f};
  // The index counts from zero, so 2 selects 0.9 from the list above.
  emccd512.default_vs_index = 2;
  // 2.4 and 4.9 are not exact in single precision, which is what a real camera reports.
  emccd512.preamp_gains = {1.0f, 2.4f, 4.9f};
  emccd512.has_em = true;
  emccd512.em_advanced = EmAdvancedSupport::kAvailable;
  emccd512.has_frame_transfer = true;
  emccd512.has_crop_mode = true;
  emccd512.has_kinetic_series = true;
  // Every built-in camera sums exposures, the older CCD among them.
  emccd512.has_accumulate = true;
  emccd512.has_shutter = true;
  emccd512.has_baseline_clamp = true;
  emccd512.trigger_modes = {0, 1, 6, 7, 10};
  emccd512.head_model = "SIM-EM512";
  emccd512.serial = 5120001;
  emccd512.pixel_width_um = 16.0;
  emccd512.pixel_height_um = 16.0;
  emccd512.has_metadata = true;
  emccd512.temperature_during_acquisition = false;
  emccd512.read_modes = {0, 1, 2, 3, 4};
  emccd512.controller_card = "USB";
  emccd512.temperature_min = -80;
  emccd512.temperature_max = 20;
  emccd512.default_target = -60;
  emccd512.ambient = 20.0;
  emccd512.cooling_rate = 3.0;
  emccd512.warming_rate = 1.0;
  emccd512.stabilise_seconds = 10.0;
  emccd512.min_exposure = 1e-5;
  emccd512.max_exposure = 3600.0;
  emccd512.idle_lag_ms = 0.0;
  emccd512.abort_settle_ms = 0.0;
  emccd512.mode_resets_exposure = false;
  emccd512.default_exposure = 0.01;
  // The buffer is given in bytes: 512 x 512 pixels at 2 bytes each make 524,288 bytes a frame, and
  // 33,554,432 / 524,288 = 64.
  emccd512.circular_buffer_bytes = 32.0 * 1024 * 1024;  // 64 full frames
  emccd512.circular_buffer_images = 0;
  emccd512.max_images_per_dma = 4;
  emccd512.seconds_per_dma = 0.03;
  emccd512.keep_clean_ms = 2.0;
  emccd512.external_arm_ms = 20.0;
  emccd512.software_trigger_with_frame_transfer = true;
  emccd512.bias = 100.0;
  emccd512.electrons_per_count = 12.0;
  emccd512.read_noise_base = 5.0;
  emccd512.read_noise_per_mhz = 3.0;
  emccd512.dark_current_20c = 200.0;
  emccd512.max_em_gain = 300.0;
  models.push_back(emccd512);

  // Starts as a full copy, so each field not assigned below keeps the emccd512 value, such as
  // max_bin 16, temperature_max 20 and the five trigger modes. Changing one of those above changes
  // the expectation here too.
  CameraModelInfo emccd1024 = emccd512;
  emccd1024.name = "emccd1024";
  emccd1024.width = 1024;
  emccd1024.height = 1024;
  emccd1024.channels = {{16, {30.0f, 20.0f, 10.0f, 1.0f}}, {16, {1.0f, 0.1f}}};
  emccd1024.vs_speeds_us = {0.6f, 1.13f, 2.2f, 4.33f};
  emccd1024.default_vs_index = 1;
  emccd1024.preamp_gains = {1.0f, 2.0f, 3.8f};
  // This camera's driver lacks the extended gain range.
  emccd1024.em_advanced = EmAdvancedSupport::kDriverMissing;
  emccd1024.temperature_min = -95;
  emccd1024.default_target = -70;
  emccd1024.cooling_rate = 2.5;
  emccd1024.bias = 500.0;
  // A full frame is 1024 x 1024 x 2 bytes = 2 MiB, four times that of emccd512, so twice the
  // buffer holds half as many frames.
  emccd1024.circular_buffer_bytes = 64.0 * 1024 * 1024;  // 32 full frames
  emccd1024.keep_clean_ms = 4.0;
  emccd1024.external_arm_ms = 100.0;
  // This camera cannot take software triggers while frame transfer is on.
  emccd1024.software_trigger_with_frame_transfer = false;
  emccd1024.head_model = "SIM-EM1024";
  emccd1024.serial = 10240002;
  emccd1024.pixel_width_um = 13.0;
  emccd1024.pixel_height_um = 13.0;
  // A newer camera: it reads its sensor temperature while it acquires.
  emccd1024.temperature_during_acquisition = true;
  models.push_back(emccd1024);

  // Copied from emccd512 and not from emccd1024, so temperature_during_acquisition stays false
  // here and software_trigger_with_frame_transfer stays true.
  CameraModelInfo ccd2048 = emccd512;
  ccd2048.name = "ccd2048";
  ccd2048.width = 2048;
  ccd2048.height = 2048;
  ccd2048.max_bin = 8;
  ccd2048.channels = {{16, {3.0f, 1.0f, 0.05f}}};
  ccd2048.vs_speeds_us = {4.25f, 8.25f, 16.25f, 32.25f};
  // Has to be set again after the copy: the inherited index 2 is also valid in this list of four
  // and would pick 16.25 instead of 4.25.
  ccd2048.default_vs_index = 0;
  ccd2048.preamp_gains = {1.0f, 2.0f, 4.0f};
  // The EM fields change together, since the copy brings has_em true, kAvailable and a maximum
  // gain of 300; the gain limit is lowered to 1 near the end of this block.
  ccd2048.has_em = false;
  ccd2048.em_advanced = EmAdvancedSupport::kNone;
  ccd2048.has_frame_transfer = false;
  ccd2048.has_crop_mode = false;
  // An older camera without the kinetic series.
  ccd2048.has_kinetic_series = false;
  ccd2048.trigger_modes = {0, 1};
  // An older camera: no baseline clamp and no per-frame time.
  ccd2048.has_baseline_clamp = false;
  ccd2048.head_model = "SIM-CCD2048";
  ccd2048.serial = 20480003;
  ccd2048.pixel_width_um = 13.5;
  ccd2048.pixel_height_um = 13.5;
  ccd2048.has_metadata = false;
  // Full vertical binning and a single track besides the image, as on many older cameras.
  ccd2048.read_modes = {0, 3, 4};
  ccd2048.temperature_min = -60;
  ccd2048.default_target = -40;
  ccd2048.cooling_rate = 2.0;
  ccd2048.warming_rate = 0.5;
  ccd2048.stabilise_seconds = 20.0;
  ccd2048.min_exposure = 1e-3;
  // A full frame is 2048 x 2048 x 2 bytes = 8 MiB, and 64 / 8 = 8.
  ccd2048.circular_buffer_bytes = 64.0 * 1024 * 1024;  // 8 full frames
  ccd2048.keep_clean_ms = 30.0;
  ccd2048.external_arm_ms = 100.0;
  ccd2048.max_images_per_dma = 2;
  // A USB camera: it reports acquiring for a while after each frame and after an abort, and a
  // change of mode resets its exposure.
  ccd2048.idle_lag_ms = 10.0;
  ccd2048.abort_settle_ms = 100.0;
  ccd2048.mode_resets_exposure = true;
  ccd2048.bias = 300.0;
  ccd2048.electrons_per_count = 1.5;
  ccd2048.read_noise_base = 3.0;
  ccd2048.read_noise_per_mhz = 5.0;
  ccd2048.dark_current_20c = 50.0;
  ccd2048.max_em_gain = 1.0;
  models.push_back(ccd2048);
  return models;
}


// Every field of the model, each one named when it differs.
void ExpectSameModel(const CameraModelInfo &actual, const CameraModelInfo &expected) {
  // Messages are labelled with the expected name, so they still point to the right model when the
  // parsed name is itself what differs.
  const std::string &name = expected.name;
// The macro turns the field into text for the message, and EXPECT_EQ lets the run go on, so one
// failing run shows each differing field. Floating-point values are compared exactly, without a
// tolerance. Nothing ties this list to the struct: a new field of CameraModelInfo goes unchecked
// until it gets a line here.
#define EXPECT_SAME(field) EXPECT_EQ(actual.field, expected.field) << name << " " #field
  EXPECT_SAME(name);
  EXPECT_SAME(width);
  EXPECT_SAME(height);
  EXPECT_SAME(max_bin);
  EXPECT_SAME(camera_count);
  EXPECT_SAME(default_vs_index);
  EXPECT_SAME(has_em);
  EXPECT_SAME(has_frame_transfer);
  EXPECT_SAME(has_kinetic_series);
  EXPECT_SAME(has_accumulate);
  EXPECT_SAME(has_crop_mode);
  EXPECT_SAME(has_shutter);
  EXPECT_SAME(has_baseline_clamp);
  EXPECT_SAME(head_model);
  EXPECT_SAME(serial);
  EXPECT_SAME(pixel_width_um);
  EXPECT_SAME(pixel_height_um);
  EXPECT_SAME(has_metadata);
  EXPECT_SAME(temperature_during_acquisition);
  EXPECT_SAME(controller_card);
  EXPECT_SAME(temperature_min);
  EXPECT_SAME(temperature_max);
  EXPECT_SAME(default_target);
  EXPECT_SAME(ambient);
  EXPECT_SAME(cooling_rate);
  EXPECT_SAME(warming_rate);
  EXPECT_SAME(stabilise_seconds);
  EXPECT_SAME(min_exposure);
  EXPECT_SAME(max_exposure);
  EXPECT_SAME(idle_lag_ms);
  EXPECT_SAME(abort_settle_ms);
  EXPECT_SAME(mode_resets_exposure);
  EXPECT_SAME(default_exposure);
  EXPECT_SAME(circular_buffer_bytes);
  EXPECT_SAME(circular_buffer_images);
  EXPECT_SAME(max_images_per_dma);
  EXPECT_SAME(seconds_per_dma);
  EXPECT_SAME(keep_clean_ms);
  EXPECT_SAME(external_arm_ms);
  EXPECT_SAME(software_trigger_with_frame_transfer);
  EXPECT_SAME(bias);
  EXPECT_SAME(electrons_per_count);
  EXPECT_SAME(read_noise_base);
  EXPECT_SAME(read_noise_per_mhz);
  EXPECT_SAME(dark_current_20c);
  EXPECT_SAME(max_em_gain);
  EXPECT_SAME(vs_speeds_us);
  EXPECT_SAME(preamp_gains);
  EXPECT_SAME(trigger_modes);
  EXPECT_SAME(read_modes);
  EXPECT_SAME(em_advanced);
#undef EXPECT_SAME
  // An assertion, because the loop indexes actual.channels up to the expected size and would read
  // past the end of a shorter list. It leaves only this function; the calling test carries on with
  // its next comparison.
  ASSERT_EQ(actual.channels.size(), expected.channels.size()) << name << " channels";
  for (size_t i = 0; i < expected.channels.size(); ++i) {
    EXPECT_EQ(actual.channels[i].bit_depth, expected.channels[i].bit_depth) << name << " " << i;
    EXPECT_EQ(actual.channels[i].hs_speeds_mhz, expected.channels[i].hs_speeds_mhz)
        << name << " hs_speeds." << i;
  }
}

TEST(BuiltInModelFiles, EachParsesAndEqualsTheModelItReplaced) {
  const std::vector<CameraModelInfo> expected = ExpectedModels();
  // Has to hold before the loop, which uses kEmbeddedModelCount as the bound for expected[i].
  ASSERT_EQ(kEmbeddedModelCount, expected.size());
  for (size_t i = 0; i < kEmbeddedModelCount; ++i) {
    // Declared inside the loop so that each model is parsed into a fresh record; a key the parser
    // failed to store cannot be hidden by the previous model's value.
    CameraModelInfo parsed;
    std::string error;
    ASSERT_TRUE(ParseEmbeddedModel(kEmbeddedModels[i], &parsed, &error)) << error;
    ExpectSameModel(parsed, expected[i]);
    // The same expectation is applied to the list that BuiltInModels() returns, so both the direct
    // parse and that list must agree with it, in the same order.
    ExpectSameModel(BuiltInModels()[i], expected[i]);
  }
}

TEST(BuiltInModelFiles, AKeyLeftOutOrABaseIsRefused) {
  // Only two keys are given, and the text is otherwise well formed, so the refusal comes from the
  // keys left out.
  const EmbeddedModelInfo short_of_keys{"emccd512", "name = emccd512\nwidth = 512\n"};
  CameraModelInfo model;
  std::string error;
  EXPECT_FALSE(ParseEmbeddedModel(short_of_keys, &model, &error));
  // The base line is put before a complete model text that the test above parses successfully,
  // which leaves that line as the only reason to refuse it. The string is a named variable so that
  // the pointer from c_str() stays valid during the parse.
  const std::string text = std::string("base = emccd512\n") + kEmbeddedModels[0].text;
  const EmbeddedModelInfo with_base{"emccd512", text.c_str()};
  // Emptied so that the search for "key base" cannot match a message left by the first refusal.
  error.clear();
  EXPECT_FALSE(ParseEmbeddedModel(with_base, &model, &error));
  EXPECT_NE(error.find("key base"), std::string::npos) << error;
  // Appends a second name line to a complete text, whose own name is still emccd512. The message
  // must mention the name key.
  const std::string renamed = std::string(kEmbeddedModels[0].text) + "name = other\n";
  const EmbeddedModelInfo misnamed{"emccd512", renamed.c_str()};
  EXPECT_FALSE(ParseEmbeddedModel(misnamed, &model, &error));
  EXPECT_NE(error.find("key name"), std::string::npos) << error;
}

}  // namespace
}  // namespace atmcd_sim
