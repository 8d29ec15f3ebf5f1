// The progress bar or line of a grab run, from the text GrabStats makes of where it stands.
#include "Progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "GrabStats.h"

namespace acq {

Progress::Progress(int64_t total) : total_(total), tty_(isatty(STDERR_FILENO) == 1) {}

void Progress::Update(int64_t done, int64_t failed, double seconds, int64_t frames) {
  const Clock::time_point now = Clock::now();
  const bool last = done >= total_;
  const auto every = tty_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
  if (!last && shown_ && now - last_shown_ < every) return;
  if (!shown_ && !tty_ && !last) {
    // The first line comes after a second, as every other.
    if (first_update_ == Clock::time_point{}) first_update_ = now;
    if (now - first_update_ < every) return;
  }
  last_shown_ = now;
  shown_ = true;
  ProgressInfo info;
  info.done = done;
  info.total = total_;
  info.failed = failed;
  info.grabbed = frames;
  info.elapsed = seconds;
  const std::string text = ProgressText(info);
  if (tty_) {
    constexpr int kWidth = 30;
    const int filled = total_ > 0 ? int(kWidth * done / total_) : kWidth;
    std::fprintf(stderr, "\r[%s%s] %s\033[K", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), text.c_str());
    std::fflush(stderr);
    drawn_ = true;
    return;
  }
  std::fprintf(stderr, "grab: %s\n", text.c_str());
}

void Progress::Break() {
  if (drawn_) std::fputc('\n', stderr);
  drawn_ = false;
}

}  // namespace acq
