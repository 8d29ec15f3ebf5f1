// The cool command: cooler on and target set, then the temperature followed until it has
// stabilised or the time limit has passed; or the cooler switched off.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "Commands.h"
#include "ExitCodes.h"
#include "Interrupts.h"
#include "StatusText.h"

namespace acq {
namespace {

using Clock = std::chrono::steady_clock;

// Compared with the whole formatted status, so any other wording counts as not yet stabilized.
const char kStabilized[] = "Temperature stabilized";

// Both fields hold printable text even after a failed read, so the watch can compare and show
// readings without a separate error path.
struct Reading {
  std::string temperature;
  std::string status;
};

Reading Read(Session &session, velmora::FgHandle &handle) {
  std::vector<Vcpar> v;
  Reading r;
  r.temperature = handle.GetParam("temperature", &v) == FG_OK ? FormatValues(v) : "?";
  // Marked after the temperature read, so that only messages from the status read below are added
  // to its failure text.
  session.MarkMessages();
  const int32_t status = handle.GetParam("temperature_status", &v);
  if (status == FG_OK) {
    r.status = FormatValues(v);
  } else {
    // The opening parenthesis keeps a failed read from ever equalling kStabilized; the watch goes
    // on and shows the failure as its status.
    r.status = "(status " + DescribeStatus(status) + ")";
    for (const std::string &m : session.MessagesSinceMark()) r.status += " " + m;
  }
  return r;
}

Setting Word(const char *name, const char *word) {
  Setting s;
  s.name = name;
  s.text = word;
  s.type = VPAR_STRING;
  return s;
}

// Cooling has no frame to finish: the first signal ends the watch at the next reading.
constexpr StopTexts kCoolStopTexts = {
    "stopping the cooling watch, the camera is closed (once more: exit at once)", "exiting"};

}  // namespace

int RunCool(Session &session, const CoolOptions &o) {
  StopAfterSignal({}, {}, kCoolStopTexts);
  velmora::FgHandle handle(session.Plugin());
  if (int code = session.Open(&handle, o.open)) return code;

  // Switching off takes one reading and returns; it does not wait for the sensor to warm up.
  if (o.off) {
    if (const int32_t status = session.Set(&handle, Word("cooler", "off")); status != FG_OK) {
      session.ReportFailure("switching the cooler off was refused", status);
      return kExitSetting;
    }
    const Reading r = Read(session, handle);
    std::printf("cooler off: temperature %s C, %s\n", r.temperature.c_str(), r.status.c_str());
    return kExitOk;
  }

  if (const int32_t status = session.Set(&handle, Word("cooler", "on")); status != FG_OK) {
    session.ReportFailure("switching the cooler on was refused", status);
    return kExitSetting;
  }
  Setting target;
  target.name = "target_temperature";
  target.text = std::to_string(*o.target);
  target.type = VPAR_REAL;
  target.real = *o.target;
  if (const int32_t status = session.Set(&handle, target); status != FG_OK) {
    session.ReportFailure("target temperature " + std::to_string(*o.target) + " was refused",
                          status);
    return kExitSetting;
  }
  std::vector<Vcpar> v;
  // Shows the target as the plug-in reports it, not as typed. A failed read only prints "?" and
  // the cooling continues.
  const std::string target_read =
      handle.GetParam("target_temperature", &v) == FG_OK ? FormatValues(v) : "?";
  std::printf("cooling to %s C (time limit %.0f s)\n", target_read.c_str(), o.timeout);

  const bool tty = isatty(STDOUT_FILENO) == 1;
  const Clock::time_point start = Clock::now();
  // The steady clock keeps the limit unaffected by changes to the system time. The casts turn
  // fractional seconds into whole clock ticks.
  const Clock::time_point deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.timeout));
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(o.interval));
  // Starts empty, so the first non-empty reading counts as a change and is logged.
  Reading shown;
  for (;;) {
    // Reading comes before the deadline check: even a zero time limit gets one reading, and a
    // camera found stabilized at the deadline still succeeds.
    const Reading r = Read(session, handle);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const bool stabilized = r.status == kStabilized;
    // A terminal shows one line redrawn in place; a log gets a line per change.
    if (tty) {
      // The status is padded to 48 characters to cover a longer one left from the previous redraw;
      // without a newline, the flush is what makes the line appear.
      std::printf("\r%7.1f s  %s C  %-48s", elapsed, r.temperature.c_str(), r.status.c_str());
      std::fflush(stdout);
    } else if (r.temperature != shown.temperature || r.status != shown.status) {
      std::printf("%7.1f s  %s C  %s\n", elapsed, r.temperature.c_str(), r.status.c_str());
      std::fflush(stdout);
    }
    shown = r;
    if (stabilized) {
      if (tty) std::printf("\n");
      std::printf("stabilized at %s C after %.1f s\n", r.temperature.c_str(), elapsed);
      return kExitOk;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    // The wait is cut to the time left: with an interval of 5 s and 2 s remaining it lasts 2 s,
    // then a last reading is taken before the loop ends. StopSignal is asked first, so a signal
    // already recorded ends the watch without another wait.
    if (StopSignal() || WaitForStop(std::min<Clock::duration>(interval, deadline - now))) {
      if (tty) std::printf("\n");
      std::printf("stopped by %s: %s C, %s\n", SignalName(StopSignal()),
                  shown.temperature.c_str(), shown.status.c_str());
      return StopExitCode();
    }
  }
  if (tty) std::printf("\n");
  std::printf("not stabilized within %.0f s: %s C, %s\n", o.timeout, shown.temperature.c_str(),
              shown.status.c_str());
  return kExitNotStabilized;
}

}  // namespace acq
