// The live command: the camera opened and served to a browser until Ctrl-C, SIGTERM or SIGHUP,
// then the server stopped, the camera closed and the port released.
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>

#include "Commands.h"
#include "ExitCodes.h"
#include "Interrupts.h"
#include "LiveCamera.h"
#include "LiveServer.h"
#include "StatusText.h"

extern char **environ;

namespace acq {
namespace {

constexpr char kLoopback[] = "127.0.0.1";

// The user's browser, through the desktop's opener; the address is ours, no shell sees it.
void OpenBrowser(const std::string &url) {
  const char *argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
    std::fprintf(stderr, "note: no browser opener (xdg-open) found; open %s yourself\n",
                 url.c_str());
  }
}

}  // namespace

int RunLive(Session &session, const LiveOptions &o) {
  if (int code = SelectSimulatorFrames(o.pattern, o.seed)) return code;
  const std::string address = o.bind.value_or(kLoopback);
  if (!IsLoopbackAddress(address)) {
    std::fprintf(stderr,
                 "warning: serving on %s: anyone who reaches this address can drive the camera "
                 "and write files into %s\n",
                 address.c_str(), o.out.c_str());
  }

  // The signals are taken by sigwait below; every thread started from here on blocks them.
  const sigset_t stop_signals = StopSignals();
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &stop_signals, &old_mask);
  struct MaskRestorer {
    sigset_t mask;
    ~MaskRestorer() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{old_mask};

  velmora::FgHandle handle(session.Plugin());
  LiveCameraOptions camera_options;
  camera_options.out = o.out;
  camera_options.max_delay = o.max_delay;
  camera_options.settings = o.settings;
  // Streaming by default, unless the command line chose the mode.
  camera_options.stream = !SettingsName(o.settings, "acquisition_mode");
  LiveCamera camera(session, handle, camera_options);
  LiveServer server(camera);
  std::string error;
  // The port is taken before the camera opens, so a busy port costs no camera start.
  if (!server.Bind(address, o.port, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kExitSetup;
  }
  if (int code = session.Open(&handle, o.open)) return code;
  if (int code = session.ApplySettings(&handle, o.settings)) return code;

  RunSetupInfo run;
  run.version = EMCCD_ACQ_VERSION;
  run.async = true;
  run.max_delay_ms = o.max_delay;
  run.simulator = SimulatorDescription(o.pattern, o.seed);
  camera.SetRun(run);

  camera.Start();
  server.Start();
  std::printf("live view: %s\n", server.Url().c_str());
  std::printf("files go to %s; Ctrl-C stops\n", o.out.c_str());
  std::fflush(stdout);
  if (o.open_browser) OpenBrowser(server.Url());

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::fprintf(stderr, "stopping (%s)\n", strsignal(signal_number));

  camera.Stop();
  server.Stop();
  const nlohmann::json state = camera.State();
  session.MarkMessages();
  if (const int32_t status = handle.Close(); status != FG_OK) {
    session.ReportFailure("closing the camera failed", status);
  }
  std::printf("live view stopped: %lld frames grabbed, %lld failed, %zu files written\n",
              state["grabbed"].get<long long>(), state["failed"].get<long long>(),
              state["files"].size());
  // Reap the browser opener if it has finished; a running one is left to the desktop.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return kExitOk;
}

}  // namespace acq
