// Interruption points of the long native loops.
//
// The core units know nothing of Python, yet a call on a very long text must
// stop soon after the user presses Ctrl-C.  A loop that may run over a whole
// text keeps a Poll and steps it by the units of work it did (code points
// scanned, items produced); every kPollStride units the Poll calls
// poll_interrupt(), which the binding defines: it looks for a pending signal
// (briefly retaking the interpreter lock if the call runs without it) and
// throws Interrupted when the call must stop, with the Python exception
// already set.  The throw unwinds through the core's owning containers, so
// nothing half-built survives; the module's door turns it into a NULL return.
#pragma once

#include <cstddef>

namespace apt {

struct Interrupted {};

// Defined by the binding (or by any other program that links the core).
void poll_interrupt();

inline constexpr std::size_t kPollStride = std::size_t{1} << 16;

class Poll {
 public:
  void step(std::size_t units = 1) {
    if (units < left_) {
      left_ -= units;
      return;
    }
    left_ = kPollStride;
    poll_interrupt();
  }

 private:
  std::size_t left_ = kPollStride;
};

}  // namespace apt
