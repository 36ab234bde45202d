#include "Engine/FftwPlanner.h"

#include <cstring>
#include <new>

#include "WinCommon/TimedMutex.h"

namespace {

TimedMutex& PlannerLock() {
  static TimedMutex lock;
  return lock;
}

// FFTW answers null only for sizes it cannot do, which would be a fault of
// the caller's geometry; treat it like running out of memory.
FftwPlanner::Plan Checked(fftw_plan plan) {
  if (plan == nullptr) throw std::bad_alloc();
  return FftwPlanner::Plan(plan);
}

}  // namespace

FftwPlanner::Plan FftwPlanner::RealForward(int n, double* in, fftw_complex* out) {
  TimedMutexGuard guard(PlannerLock());
  return Checked(fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE));
}

FftwPlanner::Plan FftwPlanner::RealInverse(int n, fftw_complex* in, double* out) {
  TimedMutexGuard guard(PlannerLock());
  return Checked(fftw_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE));
}

FftwPlanner::Plan FftwPlanner::ComplexForward(int n, fftw_complex* in, fftw_complex* out) {
  TimedMutexGuard guard(PlannerLock());
  return Checked(fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_ESTIMATE));
}

void FftwPlanner::Destroy(fftw_plan plan) {
  if (plan == nullptr) return;
  TimedMutexGuard guard(PlannerLock());
  fftw_destroy_plan(plan);
}

FftwPlanner::RealArray FftwPlanner::AllocReal(std::size_t n) {
  auto* p = static_cast<double*>(fftw_malloc(sizeof(double) * (n ? n : 1)));
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, sizeof(double) * n);
  return RealArray(p);
}

FftwPlanner::ComplexArray FftwPlanner::AllocComplex(std::size_t n) {
  auto* p = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n ? n : 1)));
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, sizeof(fftw_complex) * n);
  return ComplexArray(p);
}
