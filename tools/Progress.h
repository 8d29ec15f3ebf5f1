// A run's progress on stderr: a bar redrawn in place on a terminal, a line every second otherwise.
#ifndef EMCCD_ACQ_PROGRESS_H
#define EMCCD_ACQ_PROGRESS_H

#include <chrono>
#include <cstdint>

namespace acq {

class Progress {
 public:
  explicit Progress(int64_t total);

  // Grabs made (done), failed ones, seconds since the start and frames grabbed; drawn when due,
  // and always for the last grab.
  void Update(int64_t done, int64_t failed, double seconds, int64_t frames);
  // Ends a drawn bar's line so that other output starts on a line of its own.
  void Break();

 private:
  using Clock = std::chrono::steady_clock;

  int64_t total_;
  bool tty_;
  bool drawn_ = false;
  bool shown_ = false;
  Clock::time_point last_shown_{};
  Clock::time_point first_update_{};
};

}  // namespace acq

#endif  // EMCCD_ACQ_PROGRESS_H
