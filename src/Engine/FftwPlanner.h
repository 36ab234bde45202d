#pragma once
// Creation and destruction of FFTW plans and aligned arrays for the sound
// algorithms.
//
// FFTW's planner is not reentrant: two decoder threads (the playing document
// and one being opened) may build their sound chains at the same time, so
// every plan is made and destroyed under one process-wide lock. Executing a
// plan needs no lock. Plans are made with FFTW_ESTIMATE: the chain is
// rebuilt at every seek, and measuring (FFTW_MEASURE) would hold up the
// first seek of each size by a tenth of a second or more for a gain of about
// a tenth in the transforms. Plans are made only at set-up, never while
// samples are being processed.
//
// Threads: any. Arrays passed in must stay valid for the plan's life.

#include <fftw3.h>

#include <cstddef>
#include <memory>

class FftwPlanner {
 public:
  struct PlanDeleter {
    void operator()(fftw_plan_s* plan) const { Destroy(plan); }
  };
  struct ArrayDeleter {
    void operator()(void* p) const { fftw_free(p); }
  };
  using Plan = std::unique_ptr<fftw_plan_s, PlanDeleter>;
  using RealArray = std::unique_ptr<double[], ArrayDeleter>;
  using ComplexArray = std::unique_ptr<fftw_complex[], ArrayDeleter>;

  // Real n-point forward transform: n doubles in, n/2+1 complex values out.
  static Plan RealForward(int n, double* in, fftw_complex* out);
  // Inverse of RealForward, unnormalised (the result is n times the
  // signal). FFTW overwrites `in` while executing.
  static Plan RealInverse(int n, fftw_complex* in, double* out);
  // Complex n-point forward transform.
  static Plan ComplexForward(int n, fftw_complex* in, fftw_complex* out);
  // Destroys a plan; null is allowed.
  static void Destroy(fftw_plan plan);

  // Zero-filled aligned arrays of n elements; throw std::bad_alloc.
  static RealArray AllocReal(std::size_t n);
  static ComplexArray AllocComplex(std::size_t n);
};
