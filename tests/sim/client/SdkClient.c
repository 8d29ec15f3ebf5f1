/* A program written for the real camera SDK, run on the simulated one: it opens the camera by
 * handle, reads what the camera tells of itself, takes a single scan and a run till abort,
 * reads the temperature and shuts down, checking every answer against the SDK's documentation
 * and the simulator's pattern. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "SdkDeclarations.h"

/* Runs one camera session from opening to shutdown and turns the outcome into an exit code. The
   steps in main depend on their order: OpenByHandle starts the session, SingleScan sets the region
   that RunTillAbort reuses and takes acquisition 0, so the run's five images are acquisitions 1 to
   5. Results go through Check, directly or by way of Expect, into the two counters here. A failed
   check does not stop the program, so one early fault can show up as several failures. */
static int passed = 0;
static int failed = 0;

/* The caller decides ok; seen is only printed, and only on failure. It is a long long so that
   codes, counts and handles share one format; a float is cut to its whole part, 20.7 to 20. */
static void Check(int ok, const char *what, long long seen) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    printf("FAILED %s (got %lld)\n", what, seen);
  }
}

/* A call that must answer code. */
static void Expect(unsigned int answer, unsigned int code, const char *call) {
  Check(answer == code, call, (long long)answer);
}

/* The simulator's pattern: sensor pixel (x, y) of acquisition f since power-on. */
static unsigned int Pattern(int x, int y, long long f) {
  /* Pixel (511, 511) of acquisition 0 gives 511 + 1022 = 1533, and 1533 % 1024 = 509. The next
     acquisition raises each pixel by one, modulo 1024, so a frame from the wrong acquisition
     nearby mismatches everywhere. */
  return (unsigned int)((x + 2LL * y + f) % 1024);
}

static void CheckFrame(const uint16_t *frame, int width, int height, long long f,
                       const char *what) {
  /* Mismatches are summed so that a frame makes one check, not one per pixel, and a failure prints
     how many pixels were wrong. */
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) wrong += frame[y * width + x] != Pattern(x, y, f);
  }
  Check(wrong == 0, what, wrong);
}

/* handle must point to two elements: the first receives the camera's handle, the second is only a
   place for the call that must be refused. */
static void OpenByHandle(sdk_long *handle) {
  sdk_long cameras = 0;
  Expect(GetAvailableCameras(&cameras), SDK_SUCCESS, "GetAvailableCameras");
  Check(cameras == 1, "one camera installed", cameras);
  Expect(GetCameraHandle(0, handle), SDK_SUCCESS, "GetCameraHandle(0)");
  /* Indices start at 0, so with one camera the count itself, 1, is the first index out of range. */
  Expect(GetCameraHandle(cameras, handle + 1), SDK_FIRST_ARGUMENT_INVALID,
         "GetCameraHandle past the last camera");
  Expect(SetCurrentCamera(*handle), SDK_SUCCESS, "SetCurrentCamera");
  sdk_long current = -1;
  Expect(GetCurrentCamera(&current), SDK_SUCCESS, "GetCurrentCamera");
  Check(current == *handle, "the current camera is the one set", current);
  int width = 0, height = 0;
  /* Placed between selecting the camera and Initialize to show that selecting alone does not start
     a session. */
  Expect(GetDetector(&width, &height), SDK_NOT_INITIALIZED, "GetDetector before Initialize");
  /* An array gives Initialize a writable string; writing to a string literal is undefined in C. */
  char directory[] = "";
  Expect(Initialize(directory), SDK_SUCCESS, "Initialize");
}

static void Describe(void) {
  SdkCapabilities caps;
  /* Zeroed so that a field the call leaves alone fails its bit check; ulSize is then set because
     the SDK expects the caller to state the structure's size. */
  memset(&caps, 0, sizeof caps);
  caps.ulSize = sizeof caps;
  Expect(GetCapabilities(&caps), SDK_SUCCESS, "GetCapabilities");
  Check((caps.ulAcqModes & SDK_ACQ_MODE_SINGLE) != 0, "single scan listed", caps.ulAcqModes);
  Check((caps.ulReadModes & SDK_READ_MODE_FULL_IMAGE) != 0, "image read mode listed",
        caps.ulReadModes);
  Check((caps.ulTriggerModes & SDK_TRIGGER_MODE_INTERNAL) != 0, "internal trigger listed",
        caps.ulTriggerModes);
  Check((caps.ulSetFunctions & SDK_SET_EM_GAIN) != 0, "an EMCCD", caps.ulSetFunctions);
  char head[SDK_HEAD_MODEL_LENGTH];
  /* Filled with a non-zero character so that memchr can find a terminator only if GetHeadModel
     wrote one; a zeroed buffer would pass untouched. */
  memset(head, 'x', sizeof head);
  Expect(GetHeadModel(head), SDK_SUCCESS, "GetHeadModel");
  Check(memchr(head, '\0', sizeof head) != NULL && head[0] != '\0', "a head model text", 0);
  int serial = -1;
  Expect(GetCameraSerialNumber(&serial), SDK_SUCCESS, "GetCameraSerialNumber");
  Check(serial > 0, "a serial number", serial);
  float x_um = 0.0f, y_um = 0.0f;
  Expect(GetPixelSize(&x_um, &y_um), SDK_SUCCESS, "GetPixelSize");
  Check(x_um > 0.0f && y_um > 0.0f, "a pixel size", (long long)x_um);
}

static void SingleScan(sdk_long handle, int width, int height) {
  Expect(SetReadMode(4), SDK_SUCCESS, "SetReadMode(image)");
  Expect(SetAcquisitionMode(1), SDK_SUCCESS, "SetAcquisitionMode(single scan)");
  Expect(SetExposureTime(0.01f), SDK_SUCCESS, "SetExposureTime");
  Expect(SetImage(1, 1, 1, width, 1, height), SDK_SUCCESS, "SetImage");
  Expect(StartAcquisition(), SDK_SUCCESS, "StartAcquisition");
  Expect(WaitForAcquisitionByHandle(handle), SDK_SUCCESS, "WaitForAcquisitionByHandle");
  sdk_long accumulations = -1, series = -1;
  Expect(GetAcquisitionProgress(&accumulations, &series), SDK_SUCCESS, "GetAcquisitionProgress");
  Check(series == 1, "a single scan is one image", series);
  /* The fetch takes its size in pixels, not bytes, so the same number serves for the allocation
     and the call. */
  const uint32_t pixels = (uint32_t)width * (uint32_t)height;
  uint16_t *frame = calloc(pixels, sizeof *frame);
  Expect(GetMostRecentImage16(frame, pixels), SDK_SUCCESS, "GetMostRecentImage16");
  CheckFrame(frame, width, height, 0, "single scan: the pattern of acquisition 0");
  /* A single scan ends by itself, so there is nothing left to abort and the answer is SDK_IDLE
     rather than success. */
  Expect(AbortAcquisition(), SDK_IDLE, "AbortAcquisition after a completed scan");
  free(frame);
}

/* Exposure, read mode and region are not set again: they carry over from SingleScan, so width and
   height must be the ones given there. */
static void RunTillAbort(int width, int height) {
  enum { kImages = 5 };
  Expect(SetAcquisitionMode(5), SDK_SUCCESS, "SetAcquisitionMode(run till abort)");
  Expect(SetKineticCycleTime(0.0f), SDK_SUCCESS, "SetKineticCycleTime(fastest)");
  Expect(StartAcquisition(), SDK_SUCCESS, "StartAcquisition(run till abort)");
  int status = 0;
  Expect(GetStatus(&status), SDK_SUCCESS, "GetStatus");
  Check(status == SDK_ACQUIRING, "acquiring until the abort", status);
  const uint32_t pixels = (uint32_t)width * (uint32_t)height;
  uint16_t *frame = calloc(pixels, sizeof *frame);
  for (int image = 1; image <= kImages; ++image) {
    Expect(WaitForAcquisitionTimeOut(5000), SDK_SUCCESS, "WaitForAcquisitionTimeOut");
    sdk_long accumulations = -1, series = -1;
    Expect(GetAcquisitionProgress(&accumulations, &series), SDK_SUCCESS,
           "GetAcquisitionProgress");
    Check(series == image, "progress counts the images", series);
    sdk_long first = 0, last = 0;
    Expect(GetNumberNewImages(&first, &last), SDK_SUCCESS, "GetNumberNewImages");
    /* Needs the fetch at the end of each turn: taking image 1 moves the new range on to 2..2 for
       the next turn, and without it first would stay at 1. On failure both numbers print as one,
       so 3 and 4 show as 3004. */
    Check(first == image && last == image, "the one new image", first * 1000 + last);
    Expect(GetOldestImage16(frame, pixels), SDK_SUCCESS, "GetOldestImage16");
    /* Acquisition numbers go on from the single scan: image k is acquisition k. */
    CheckFrame(frame, width, height, image, "run till abort: the pattern of its acquisition");
  }
  /* Unlike the single scan, this mode keeps going until told to stop, so here the abort answers
     success. */
  Expect(AbortAcquisition(), SDK_SUCCESS, "AbortAcquisition of the run");
  Expect(GetStatus(&status), SDK_SUCCESS, "GetStatus after the abort");
  Check(status == SDK_IDLE, "idle after the abort", status);
  free(frame);
}

static void Temperature(void) {
  int on = -1, low = 0, high = 0;
  Expect(IsCoolerOn(&on), SDK_SUCCESS, "IsCoolerOn");
  Check(on == 0, "the cooler is off after Initialize", on);
  Expect(GetTemperatureRange(&low, &high), SDK_SUCCESS, "GetTemperatureRange");
  float temperature = -1000.0f;
  /* The answer carries the cooler's state instead of SDK_SUCCESS, yet the temperature is still
     written; the -1000 start value would fail the ambient check otherwise. */
  const unsigned int code = GetTemperatureF(&temperature);
  Check(code == SDK_TEMPERATURE_OFF, "GetTemperatureF: cooler off", code);
  Check(fabsf(temperature - 20.0f) < 0.5f, "at ambient", (long long)temperature);
}

int main(void) {
  /* The second slot is the spare that OpenByHandle uses for its refused call; only handles[0] is
     used afterwards. */
  sdk_long handles[2] = {0, 0};
  OpenByHandle(handles);
  int width = 0, height = 0;
  Expect(GetDetector(&width, &height), SDK_SUCCESS, "GetDetector");
  Check(width == 512 && height == 512, "the 512 x 512 sensor", width);
  Describe();
  SingleScan(handles[0], width, height);
  RunTillAbort(width, height);
  Temperature();
  Expect(SetCoolerMode(0), SDK_SUCCESS, "SetCoolerMode");
  Expect(ShutDown(), SDK_SUCCESS, "ShutDown");
  Expect(GetDetector(&width, &height), SDK_NOT_INITIALIZED, "GetDetector after ShutDown");
  printf("sdk client: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
