// Linked into each program with the runtime's stream set-up wrapped (tessel_program): every unit
// that includes <iostream> makes a set-up object at start, and the first of them would build the
// standard streams and the classic locale. The wrapped set-up does nothing until lib::io makes
// the streams; the destructors run only once they were made (before, there is nothing to flush).
#include "lib/io/stdio.h"

extern "C" {
void __real__ZNSt8ios_base4InitC1Ev(void* self);
void __real__ZNSt8ios_base4InitD1Ev(void* self);

void __wrap__ZNSt8ios_base4InitC1Ev(void* self) {
  if (tessel::lib::io::internal::Making()) __real__ZNSt8ios_base4InitC1Ev(self);
}

void __wrap__ZNSt8ios_base4InitD1Ev(void* self) {
  if (tessel::lib::io::internal::Making()) __real__ZNSt8ios_base4InitD1Ev(self);
}
}
