// src/support/sqlite_sum.h
//
// Reals added up as SQLite's SUM() adds them, for code that groups rows
// itself where a statement would use SUM(): the same values in the same
// order give the same double, on whichever SQLite the process runs with.
// Before 3.43.0 SUM() adds plainly; from 3.43.0 on it carries the rounding
// error of each addition apart (Kahan-Babuska-Neumaier) and adds it at the
// end, which can change any digit of a sum whose terms cancel.
#pragma once

#include <cfloat>
#include <cmath>

namespace brenk::sqlite {

//! Whether the running SQLite's SUM() carries rounding errors. Any thread.
bool sum_is_compensated();

// SQLite marks its summation variables volatile so that x87 registers, wider
// than a double, round nothing early; with every double operation rounded to
// double, as here, the plain code computes the same.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must round to double at each step");

//! One running SUM() of reals. Any thread (one object per thread).
class RealSum {
 public:
  RealSum() : RealSum(sum_is_compensated()) {}
  explicit RealSum(bool compensated) : compensated_(compensated) {}

  //! Adds the next value, as SQLite's SUM() steps over a REAL.
  void add(double value) {
    const double t = sum_ + value;
    if (compensated_) error_ += std::abs(sum_) > std::abs(value) ? (sum_ - t) + value : (value - t) + sum_;
    sum_ = t;
  }
  //! The sum SUM() answers; past the doubles' range (see finite()) the one
  //! current SQLite answers, which leaves out an infinite or NaN error.
  double value() const { return compensated_ && std::isfinite(error_) ? sum_ + error_ : sum_; }
  //! False once the sum or its carried error is infinite or NaN: there
  //! SQLite versions answer differently, so a caller that must give every
  //! version's answer asks SQLite itself.
  bool finite() const { return std::isfinite(sum_) && std::isfinite(error_); }

 private:
  bool compensated_;
  double sum_ = 0.0;
  double error_ = 0.0;
};

}  // namespace brenk::sqlite
