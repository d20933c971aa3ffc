// Shared pieces of the MPFR oracles.
#pragma once

#include <mpfr.h>

namespace mpfr_common {

// One MPFR number of a given precision, cleared with its scope.
struct Mp {
  mpfr_t x;
  explicit Mp(int prec) { mpfr_init2(x, prec); }
  ~Mp() { mpfr_clear(x); }
  Mp(const Mp&) = delete;
  Mp& operator=(const Mp&) = delete;
};

// Unbounded exponent for the lifetime of one oracle call.
struct Range {
  mpfr_exp_t emin, emax;
  Range() : emin(mpfr_get_emin()), emax(mpfr_get_emax()) {
    mpfr_set_emin(mpfr_get_emin_min());
    mpfr_set_emax(mpfr_get_emax_max());
  }
  ~Range() {
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
  }
};

}  // namespace mpfr_common
