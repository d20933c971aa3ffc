// Parameter report.
#pragma once

// Report kinds.
constexpr int PARM_OUT_START = 0;   // at the start of a run
constexpr int PARM_OUT_PLAIN = 1;   // plain values (no caller)
constexpr int PARM_OUT_ERROR = 2;   // a failing case reported for reproduction
// Printer selector: PARM_OUT_STAMPED sends every piece through printb (each
// with its own time stamp); any other value through lprintb.
constexpr int PARM_OUT_STAMPED = 0xff;

// The whole report, with the banner "This Test".
void parm_out(int kind, int printer);
// The same report with the banner "Next Test" and one more line end at the
// close (no caller).
void parm_out_end(int kind, int printer);
