#pragma once

namespace norvale::bench {

// The smoke run of a benchmark program: NORVALE_BENCH_SMOKE=1 in its
// environment, as the development build's `bench` tests set it, so that a
// benchmark that no longer builds, crashes or stops short fails the suite.
// A smoke run does each benchmark's least work once (one round, the
// shortest window, the smallest input that still takes every step) and
// fails only when the benchmark did not run: it crashed, a step it times
// did not happen, or what it checks of its own work went wrong. Its figures
// come from a sanitized build on a machine busy with the whole suite and
// mean nothing: a missed target is printed and leaves the exit status alone.
bool smokeRun();

// `measured` in a measuring run, `least` in the smoke run.
template <typename T>
T measuredOrLeast(T measured, T least) {
  return smokeRun() ? least : measured;
}

// The exit status of a run whose targets were all met or not: 1 when one
// was missed, except in the smoke run, where it is 0 and a line says that
// the figures were not checked.
int targetsExitStatus(bool met);

}  // namespace norvale::bench
