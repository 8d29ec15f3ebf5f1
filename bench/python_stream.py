"""Streaming from Python against the camera and against emccd-acq: the module's frame rate over
the camera's maximum (1 / the run-till-abort kinetic cycle) and its CPU time per frame over the
tool's, at 512 x 512 on the simulator's pattern (10 ms exposure, frame transfer on).

Usage: python_stream.py BUILD_DIR [--short] [--enforce-targets]
Run with Debian's /usr/bin/python3, for which the module is built. CPU time is the whole
process's, its threads and the simulator's included, without start-up and opening: for the
module from the stream's first frames to its last, for the tool a run of N frames less a run of
a few. Rounds alternate and the medians count. --short (or
EMCCD_BENCH_SHORT=1) takes few frames and one round; --enforce-targets (or EMCCD_BENCH_ENFORCE=1)
makes a missed target fail the run, as a loaded machine misses them.
"""
import os
import resource
import statistics
import subprocess
import sys
import time

RATE_TARGET = 0.99  # frames per second over the camera's maximum
CPU_TARGET = 1.5    # CPU time per frame over the tool's
WARMUP_FRAMES = 3
SETTINGS = {"exposure": "0.01", "frame_transfer": "on"}


def stream(frames):
    """In the child: stream, then print period, CPU seconds per frame (the whole process, its
    threads and the simulator's included), frames lost and the kinetic cycle."""
    import emccdgrab

    with emccdgrab.open(pattern=True, time_scale=1) as cam:
        cam.params.update(SETTINGS)
        times, cpu = [], []
        for frame in cam.stream(WARMUP_FRAMES + frames):
            times.append(time.perf_counter())
            cpu.append(time.process_time())
            last = frame.record
    first = WARMUP_FRAMES - 1
    print((times[-1] - times[first]) / frames, (cpu[-1] - cpu[first]) / frames, last.lost,
          last.kinetic_cycle_s)


def child_cpu(command, env):
    """CPU seconds of a child process and what it printed."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    result = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=env, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), result.stdout


def main():
    args = sys.argv[1:]
    if args[0] == "--child":
        stream(int(args[1]))
        return 0
    build = args[0]
    short = "--short" in args or os.environ.get("EMCCD_BENCH_SHORT") == "1"
    enforce = "--enforce-targets" in args or os.environ.get("EMCCD_BENCH_ENFORCE") == "1"
    frames, rounds = (30, 1) if short else (600, 3)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ATMCD_SIM_")}
    env["PYTHONPATH"] = os.path.join(build, "python")
    tool = [os.path.join(build, "bin", "emccd-acq"), "--time-scale", "1", "grab", "--mode", "stream",
            "--pattern", "--tiff", "none", "--no-preview"]
    for name, value in SETTINGS.items():
        tool += ["--set", f"{name}={value}"]

    python_cpu, tool_cpu, ratios, lost = [], [], [], []
    for _ in range(rounds):
        output = child_cpu([sys.executable, __file__, "--child", str(frames)], env)[1]
        period, cpu, frames_lost, cycle = (float(v) for v in output.split())
        python_cpu.append(cpu)
        ratios.append(cycle / period)
        lost.append(int(frames_lost))
        base = child_cpu(tool + ["-n", str(WARMUP_FRAMES)], env)[0]
        tool_cpu.append((child_cpu(tool + ["-n", str(WARMUP_FRAMES + frames)], env)[0] - base)
                        / frames)
    rate_ratio = statistics.median(ratios)
    python_per_frame = statistics.median(python_cpu)
    tool_per_frame = statistics.median(tool_cpu)
    cpu_ratio = python_per_frame / tool_per_frame if tool_per_frame > 0 else float("inf")

    print(f"# Python module, stream at 512 x 512 (pattern, 10 ms exposure, frame transfer), "
          f"{frames} frames, median of {rounds}")
    print(f"python_stream_rate_ratio_512 {rate_ratio:.3f}")
    print(f"python_stream_lost_512 {max(lost)}")
    print(f"python_cpu_us_per_frame_512 {python_per_frame * 1e6:.1f}")
    print(f"tool_cpu_us_per_frame_512 {tool_per_frame * 1e6:.1f}")
    print(f"python_cpu_ratio_512 {cpu_ratio:.3f}")
    targets = [("python_stream_rate_ratio_512", ">=", RATE_TARGET, rate_ratio),
               ("python_cpu_ratio_512", "<=", CPU_TARGET, cpu_ratio)]
    missed = 0
    print("\n# targets")
    for name, sense, limit, value in targets:
        met = value >= limit if sense == ">=" else value <= limit
        missed += not met
        print(f"target {name} {sense} {limit:g}: {value:.3f} {'met' if met else 'MISSED'}")
    print(f"# targets met: {len(targets) - missed} of {len(targets)}")
    if missed:
        print(f"python_stream: {missed} timing target(s) missed"
              f"{'' if enforce else ' (not enforced)'}", file=sys.stderr)
    return 1 if missed and enforce else 0


if __name__ == "__main__":
    sys.exit(main())
